/*
 * Builds each kind of model error in a factory that composes the readable text and passes it to
 * the private constructor, which keeps it as what().
 */
#include "llm/LLMError.h"

#include "net/HttpExchange.h"
#include "net/ReplyText.h"

LLMError::LLMError(Kind kind, QString detail, int statusCode, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_detail(std::move(detail)), m_statusCode(statusCode)
{
}

LLMError LLMError::notConfigured(QString detail)
{
    // Built before the return moves detail away, or the text could lose it.
    const QString description = QStringLiteral("Model not configured: ") + detail;
    return LLMError(Kind::notConfigured, std::move(detail), 0, description);
}

LLMError LLMError::http(int statusCode, QString body, const QStringList& secretForms)
{
    // The reason is read while body is still intact; status 429 gives "API error 429: " followed
    // by it.
    const QString description =
        QStringLiteral("API error %1: ").arg(statusCode) + ReplyText::reason(body, 300, secretForms);
    return LLMError(Kind::http, HttpExchange::withoutSecrets(std::move(body), secretForms), statusCode, description);
}

LLMError LLMError::invalidResponse(QString detail)
{
    const QString description = QStringLiteral("Invalid response: ") + detail;
    return LLMError(Kind::invalidResponse, std::move(detail), 0, description);
}
