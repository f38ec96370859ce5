#pragma once

// Whether the desktop asks for reduced motion; screens that animate ask this instead of the desktop directly, so
// tests can decide.
class MotionPreference
{
public:
    virtual ~MotionPreference() = default;
    virtual bool reduceMotion() const = 0;
};

// The desktop's animation switch (GNOME's enable-animations through the settings portal); motion stays on when
// it cannot be read.
class SystemMotionPreference : public MotionPreference
{
public:
    bool reduceMotion() const override;
};

// A fixed answer.
class FixedMotionPreference : public MotionPreference
{
public:
    explicit FixedMotionPreference(bool reduce) : m_reduce(reduce) {}
    bool reduceMotion() const override { return m_reduce; }

private:
    bool m_reduce;
};
