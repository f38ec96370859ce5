#pragma once

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <memory>

#include "storage/AtomicFile.h"

// Passes writes on to the temporary file until its budget is spent, then fails them as a full or broken disk
// does: refused (-1), taking nothing (0), or always short without failing.
class FailingDevice : public QIODevice
{
public:
    enum class Mode
    {
        refuse,
        takeNothing,
        shortWrites
    };

    FailingDevice(QIODevice& inner, Mode mode, qint64 budget) : m_inner(inner), m_mode(mode), m_budget(budget)
    {
        open(QIODevice::WriteOnly);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_mode == Mode::shortWrites)
            return m_inner.write(data, std::min<qint64>(size, 7));
        if (m_budget <= 0) {
            if (m_mode == Mode::takeNothing)
                return 0;
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = m_inner.write(data, std::min(size, m_budget));
        m_budget -= n;
        return n;
    }

private:
    QIODevice& m_inner;
    Mode m_mode;
    qint64 m_budget;
};

// An atomic file whose bytes pass through a FailingDevice.
class AtomicFileThroughDevice : public AtomicFile
{
public:
    AtomicFileThroughDevice(QString path, FailingDevice::Mode mode, qint64 budget)
        : AtomicFile(std::move(path)), m_mode(mode), m_budget(budget)
    {
    }

protected:
    QIODevice& channel(QFile& temporary) override
    {
        m_device = std::make_unique<FailingDevice>(temporary, m_mode, m_budget);
        return *m_device;
    }

private:
    FailingDevice::Mode m_mode;
    qint64 m_budget;
    std::unique_ptr<FailingDevice> m_device;
};
