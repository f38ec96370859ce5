/*
 * Decides whether an action class waits for the user, asking the fixed set before the stored
 * choices so that none can override it.
 */
#include "storage/ActionAutonomy.h"

#include "models/AppSettings.h"

namespace ActionAutonomy {

const QSet<QString>& alwaysConfirm()
{
    static const QSet<QString> classes{
        QStringLiteral("memory_delete_all"),
        QStringLiteral("activity_delete_history"),
        QStringLiteral("data_source_remove"),
        QStringLiteral("memory_forget"),
    };
    return classes;
}

bool requiresConfirmation(const QString& actionClass, const std::map<QString, bool>& confirmations)
{
    if (alwaysConfirm().contains(actionClass))
        return true;
    const auto it = confirmations.find(actionClass);
    // An absent class waits too: with only calendar_write stored as false, calendar_write runs and
    // reminder_write still asks.
    return it == confirmations.end() || it->second;
}

bool requiresConfirmation(const QString& actionClass, const AppSettings& settings)
{
    return requiresConfirmation(actionClass, settings.actionConfirmations);
}

} // namespace ActionAutonomy
