/*
 * Keeps the set behind a mutex; excludes() compares names against a copy taken under the lock, so
 * set() waits only for copying.
 */
#include "models/LiveExcludedApps.h"

#include "models/AppSettings.h"

QSet<QString> LiveExcludedApps::identities() const
{
    std::lock_guard lock(m_lock);
    return m_identities;
}

void LiveExcludedApps::set(QSet<QString> identities)
{
    std::lock_guard lock(m_lock);
    m_identities = std::move(identities);
}

bool LiveExcludedApps::excludes(const QStringList& names) const
{
    return AppSettings::isExcludedApp(names, identities());
}
