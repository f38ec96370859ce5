#pragma once

#include <memory>

// Whether an object that coroutines wait on may still be touched. A coroutine copies a Ref into its frame before
// it awaits and tests it after every await; the Ref stays safe to test once the object is gone. The owner ends
// the lifetime when its teardown begins, before anything is freed, so work that the teardown itself resumes (a
// network manager aborting its replies) stops at its next step without touching anything; the destructor ends it
// too. This is the one guard for every long-lived service that awaits a reply.
class Lifetime
{
public:
    class Watch
    {
    public:
        Watch() = default;
        explicit operator bool() const { return m_alive && *m_alive; }

    private:
        friend class Lifetime;
        explicit Watch(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}

        std::shared_ptr<const bool> m_alive;
    };

    template <typename T> class Ref : public Watch
    {
    public:
        Ref() = default;
        T* operator->() const { return m_object; }
        T& operator*() const { return *m_object; }

    private:
        friend class Lifetime;
        Ref(Watch watch, T* object) : Watch(std::move(watch)), m_object(object) {}

        T* m_object = nullptr;
    };

    Lifetime();
    ~Lifetime();
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Watch watch() const { return Watch(m_alive); }
    template <typename T> Ref<T> ref(T* object) const { return Ref<T>(watch(), object); }
    // From now on every Watch and Ref reads false.
    void end();
    bool ended() const { return !*m_alive; }

private:
    std::shared_ptr<bool> m_alive;
};

// Sets a member flag for as long as a coroutine runs and clears it when the coroutine leaves, however it leaves,
// unless the flag's owner has ended meanwhile (then the flag may be gone).
class LifetimeFlag
{
public:
    LifetimeFlag(Lifetime::Watch owner, bool& flag);
    ~LifetimeFlag();
    LifetimeFlag(const LifetimeFlag&) = delete;
    LifetimeFlag& operator=(const LifetimeFlag&) = delete;

private:
    Lifetime::Watch m_owner;
    bool& m_flag;
};
