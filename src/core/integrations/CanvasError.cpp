/*
 * Builds the client's errors through one factory per kind, which fixes the kind, status, detail
 * and message together. Only http takes a status from its caller; the other factories store 0.
 */
#include "integrations/CanvasError.h"

#include "net/HttpExchange.h"
#include "net/ReplyText.h"

CanvasError::CanvasError(Kind kind, int statusCode, QString detail, const QString& message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_statusCode(statusCode), m_detail(std::move(detail))
{
}

CanvasError CanvasError::notConfigured(const QString& detail)
{
    return CanvasError(Kind::notConfigured, 0, detail, QStringLiteral("Canvas not configured: ") + detail);
}

CanvasError CanvasError::http(int statusCode, const QString& body, const QStringList& secretForms)
{
    // Detail and message are both made from the raw body, so the secrets have to be removed in
    // each separately.
    return CanvasError(Kind::http, statusCode, HttpExchange::withoutSecrets(body, secretForms),
                       QStringLiteral("Canvas error %1: ").arg(statusCode) + ReplyText::reason(body, 200, secretForms));
}

CanvasError CanvasError::decoding(const QString& detail)
{
    return CanvasError(Kind::decoding, 0, detail, QStringLiteral("Canvas response not understood: ") + detail);
}

CanvasError CanvasError::invalidToken()
{
    // The status stays 0 despite the 401 in the text, so callers must test kind().
    return CanvasError(Kind::invalidToken, 0, QString(),
                       QStringLiteral("Canvas token rejected (401) — generate a fresh token"));
}
