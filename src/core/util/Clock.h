#pragma once

#include <QDateTime>

// Wall time, injectable so tests can move it instead of sleeping.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The process-wide real clock.
    static const Clock& system();
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override;
};

// A clock that only moves when told to.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC));
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t.toUTC(); }
    void advanceSeconds(qint64 s) { m_now = m_now.addSecs(s); }

private:
    QDateTime m_now;
};
