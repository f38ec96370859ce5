#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>

#include "llm/LLMProvider.h"
#include "net/HttpExchange.h"

// The OpenAI-compatible chat-completions client: one POST per stream, the reply read as server-sent events.
// Errors are LLMError; a failed connection is the exchange's NetworkError, passed through unchanged.
class OpenAICompatibleProvider : public LLMProvider
{
public:
    // Header carrying the cloud access key on the managed lanes.
    static constexpr const char* cloudKeyHeader = "X-Tobbin-Cloud-Key";
    static constexpr const char* laneHeader = "X-Tobbin-Lane";
    // The most a streamed reply may hold; a reply of the largest token budget is a small part of it.
    static constexpr qint64 maxStreamBytes = 32 * 1024 * 1024;

    // session: the shared HTTP session; it must outlive every stream of this provider.
    // requestTimeout: idle time-out in seconds (no bytes moving for that long fails the request).
    OpenAICompatibleProvider(LLMConfiguration configuration, QNetworkAccessManager* session, double requestTimeout);

    LLMConfiguration configuration() const override { return m_configuration; }
    QNetworkAccessManager* session() const { return m_session; }
    double requestTimeout() const { return m_requestTimeout; }

    QCoro::AsyncGenerator<LLMStreamEvent> streamChat(QList<LLMMessage> messages, int maxTokens, double temperature,
                                                     LLMResponseFormat responseFormat,
                                                     std::optional<QList<LLMToolDefinition>> tools) override;

    // The parts of the request, exposed for inspection.
    static QUrl endpoint(const LLMConfiguration& configuration);
    static void applyAuth(HttpExchange::Request& request, const LLMConfiguration& configuration);
    static QJsonObject encodeMessage(const LLMMessage& message);
    static QJsonObject buildPayload(const QString& modelID, const QList<LLMMessage>& messages, int maxTokens,
                                    double temperature, const LLMResponseFormat& responseFormat,
                                    const std::optional<QList<LLMToolDefinition>>& tools, bool includeStreamUsage);

private:
    LLMConfiguration m_configuration;
    QNetworkAccessManager* m_session;
    double m_requestTimeout;
};
