#pragma once

#include <QString>

#include <memory>

#include "models/JsonCodec.h"
#include "storage/JSONFileStore.h"

// Running totals of tokens and calls per model lane and of delivered check-ins, kept in usage.json.
class UsageCounter
{
public:
    struct Snapshot
    {
        qint64 mainPromptTokens = 0;
        qint64 mainCompletionTokens = 0;
        qint64 librarianPromptTokens = 0;
        qint64 librarianCompletionTokens = 0;
        qint64 visionPromptTokens = 0;
        qint64 visionCompletionTokens = 0;
        qint64 chatCalls = 0;
        qint64 librarianCalls = 0;
        qint64 visionCalls = 0;
        qint64 interventions = 0;

        // Every key is optional on reading (missing reads as 0); all ten are always written.
        static constexpr auto jsonFields()
        {
            using Json::field;
            constexpr auto useDefault = Json::Missing::UseDefault;
            return std::make_tuple(field("mainPromptTokens", &Snapshot::mainPromptTokens, useDefault),
                                   field("mainCompletionTokens", &Snapshot::mainCompletionTokens, useDefault),
                                   field("librarianPromptTokens", &Snapshot::librarianPromptTokens, useDefault),
                                   field("librarianCompletionTokens", &Snapshot::librarianCompletionTokens, useDefault),
                                   field("visionPromptTokens", &Snapshot::visionPromptTokens, useDefault),
                                   field("visionCompletionTokens", &Snapshot::visionCompletionTokens, useDefault),
                                   field("chatCalls", &Snapshot::chatCalls, useDefault),
                                   field("librarianCalls", &Snapshot::librarianCalls, useDefault),
                                   field("visionCalls", &Snapshot::visionCalls, useDefault),
                                   field("interventions", &Snapshot::interventions, useDefault));
        }

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    // With a directory the totals live in <directory>/usage.json; an empty directory keeps them in memory only.
    explicit UsageCounter(const QString& directory = QString());

    const Snapshot& snapshot() const { return m_snapshot; }

    void addMainUsage(qint64 prompt, qint64 completion);
    void addLibrarianUsage(qint64 prompt, qint64 completion);
    void addVisionUsage(qint64 prompt, qint64 completion);
    void addIntervention();

private:
    void save();

    Snapshot m_snapshot;
    std::unique_ptr<JSONFileStore> m_store;
};
