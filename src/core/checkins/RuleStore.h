#pragma once

#include <QList>
#include <QString>

#include <memory>

#include "checkins/AccountabilityRule.h"

class JSONFileStore;

// Owns the user's check-in rules and rules.json. Without a directory it lives in memory only.
class RuleStore
{
public:
    explicit RuleStore(const QString& directory = QString());
    ~RuleStore();
    RuleStore(const RuleStore&) = delete;
    RuleStore& operator=(const RuleStore&) = delete;

    QList<AccountabilityRule> rules() const { return m_rules; }

    // Appends the rule unchanged and saves the whole list at once.
    AccountabilityRule add(const AccountabilityRule& rule);

private:
    void persist();

    QList<AccountabilityRule> m_rules;
    std::unique_ptr<JSONFileStore> m_store;
};
