#include "checkins/RuleStore.h"

#include <QDir>

#include "storage/JSONFileStore.h"
#include "util/Log.h"

RuleStore::RuleStore(const QString& directory)
{
    if (directory.isEmpty())
        return;
    m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("rules.json")));
    if (auto loaded = m_store->load<QList<AccountabilityRule>>())
        m_rules = std::move(*loaded);
}

RuleStore::~RuleStore() = default;

AccountabilityRule RuleStore::add(const AccountabilityRule& rule)
{
    m_rules.append(rule);
    persist();
    return rule;
}

void RuleStore::persist()
{
    if (!m_store)
        return;
    m_store->saveOrLog(m_rules, QStringLiteral("rules"));
}
