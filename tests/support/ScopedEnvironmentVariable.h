#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets an environment variable for a test and gives it back its earlier value, or unsets it, when it goes.
class ScopedEnvironmentVariable
{
public:
    explicit ScopedEnvironmentVariable(const char* name)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    void set(const QByteArray& value) { qputenv(m_name, value); }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_saved;
};
