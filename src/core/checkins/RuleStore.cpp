/*
 * Holds the rules in memory and hands the whole list to rules.json after a change. The constructor
 * loads the file before it looks for the template, so a stored template is not added twice. Later
 * edits find a rule by its id.
 */
#include "checkins/RuleStore.h"

#include <QDir>

#include <algorithm>

#include "storage/JSONFileStore.h"

RuleStore::RuleStore(const QString& directory, bool seedTemplate, const Clock& clock) : m_clock(clock)
{
    if (!directory.isEmpty()) {
        m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("rules.json")));
        if (auto loaded = m_store->load<QList<AccountabilityRule>>())
            m_rules = std::move(*loaded);
    }
    if (!seedTemplate)
        return;
    // Presence is judged by name alone, so a renamed or removed template is added again at the
    // next seeded start. The constructor does not save it; it reaches the file with the next
    // change.
    const QString templateName = AccountabilityRule::youtubeTemplateName();
    const bool present = std::any_of(m_rules.cbegin(), m_rules.cend(),
                                     [&](const AccountabilityRule& rule) { return rule.name == templateName; });
    if (!present)
        m_rules.append(AccountabilityRule::youtubeTemplate(m_clock.now()));
}

RuleStore::~RuleStore() = default;

AccountabilityRule RuleStore::add(const AccountabilityRule& rule)
{
    // The rule is stored as given. Its id should be new, because update and setEnabled change only
    // the first rule with an id.
    m_rules.append(rule);
    persist();
    return rule;
}

void RuleStore::update(const AccountabilityRule& rule)
{
    for (AccountabilityRule& held : m_rules) {
        if (held.id != rule.id)
            continue;
        held = rule;
        // Set after the assignment, which would otherwise overwrite it with the caller's value.
        held.updatedAt = m_clock.now();
        persist();
        return;
    }
}

void RuleStore::remove(const QUuid& id)
{
    m_rules.removeIf([&](const AccountabilityRule& rule) { return rule.id == id; });
    persist();
}

void RuleStore::setEnabled(bool enabled, const QUuid& id)
{
    for (AccountabilityRule& held : m_rules) {
        if (held.id != id)
            continue;
        held.enabled = enabled;
        held.updatedAt = m_clock.now();
        persist();
        return;
    }
}

void RuleStore::persist()
{
    if (!m_store)
        return;
    m_store->saveInBackground(m_rules, QStringLiteral("rules"));
}
