#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One lane's model endpoint.
struct LLMConfiguration
{
    // Name of the endpoint's operator, for display and diagnostics; not sent.
    QString providerName;
    // Base address of the OpenAI-compatible interface.
    QUrl baseURL;
    // Sent as "model".
    QString modelID;
    // A provider key, or the cloud access key on the managed lanes.
    QString apiKey;
    // Ask the endpoint to report token usage at the end of the stream.
    bool includeStreamUsage = false;
    // true: apiKey goes in the cloud access key header plus the lane header; false: a bearer token.
    bool useCloudAccessKeyHeader = false;
    // Path below baseURL: "chat/completions" or "vision/completions".
    QString completionsPath = QStringLiteral("chat/completions");
    // Lane name sent in the lane header ("main", "librarian", "vision"); absent on the environment route.
    std::optional<QString> lane;

    friend bool operator==(const LLMConfiguration&, const LLMConfiguration&) = default;
};
