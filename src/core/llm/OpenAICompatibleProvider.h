#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>

#include "llm/LLMProvider.h"

// The OpenAI-compatible chat-completions client: one POST per stream, the reply read as server-sent events.
class OpenAICompatibleProvider : public LLMProvider
{
public:
    // Header carrying the cloud access key on the managed lanes.
    static constexpr const char* cloudKeyHeader = "X-Tobbin-Cloud-Key";
    static constexpr const char* laneHeader = "X-Tobbin-Lane";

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
    static void applyAuth(QNetworkRequest& request, const LLMConfiguration& configuration);
    static QJsonObject encodeMessage(const LLMMessage& message);
    static QJsonObject buildPayload(const QString& modelID, const QList<LLMMessage>& messages, int maxTokens,
                                    double temperature, const LLMResponseFormat& responseFormat,
                                    const std::optional<QList<LLMToolDefinition>>& tools, bool includeStreamUsage);

private:
    LLMConfiguration m_configuration;
    QNetworkAccessManager* m_session;
    double m_requestTimeout;
};
