#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

#include "checkins/AccountabilityRule.h"
#include "util/Clock.h"

class JSONFileStore;

// Owns the user's check-in rules and rules.json; the list order is the order in which rules are evaluated. Without
// a directory it lives in memory only. Every change rewrites the whole file.
class RuleStore
{
public:
    // With seedTemplate, the built-in template is appended (in memory only) when no rule carries its name; it reaches
    // the file with the next change.
    explicit RuleStore(const QString& directory = QString(), bool seedTemplate = false,
                       const Clock& clock = Clock::system());
    ~RuleStore();
    RuleStore(const RuleStore&) = delete;
    RuleStore& operator=(const RuleStore&) = delete;

    QList<AccountabilityRule> rules() const { return m_rules; }

    // Appends the rule unchanged and saves the whole list at once.
    AccountabilityRule add(const AccountabilityRule& rule);
    // Replaces the first rule with the same id and stamps updatedAt; an unknown id changes and writes nothing.
    void update(const AccountabilityRule& rule);
    // Removes every rule with the id and saves, also when none matched.
    void remove(const QUuid& id);
    // An unknown id changes and writes nothing.
    void setEnabled(bool enabled, const QUuid& id);

private:
    void persist();

    QList<AccountabilityRule> m_rules;
    std::unique_ptr<JSONFileStore> m_store;
    const Clock& m_clock;
};
