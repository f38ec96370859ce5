#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

// The excluded applications as the settings hold them at this moment, shared with the capture threads that check
// every frame against them: a change while a meeting is recorded applies from the next frame on.
class LiveExcludedApps
{
public:
    explicit LiveExcludedApps(QSet<QString> identities = {}) : m_identities(std::move(identities)) {}

    // Any thread.
    QSet<QString> identities() const;
    void set(QSet<QString> identities);
    // Whether an application going by these names is excluded now (the password managers always).
    bool excludes(const QStringList& names) const;

private:
    mutable std::mutex m_lock;
    QSet<QString> m_identities;
};
