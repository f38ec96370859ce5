/*
 * Creates each kind of sync failure through a named function that composes the readable text and
 * keeps the kind, detail and status code beside it.
 */
#include "integrations/SyncError.h"

#include "net/HttpExchange.h"
#include "net/ReplyText.h"

SyncError::SyncError(Kind kind, QString detail, int statusCode, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_detail(std::move(detail)), m_statusCode(statusCode)
{
}

SyncError SyncError::notConfigured(QString detail)
{
    const QString description = QStringLiteral("Cloud sync not configured: ") + detail;
    return SyncError(Kind::notConfigured, std::move(detail), 0, description);
}

SyncError SyncError::http(int statusCode, QString body, const QStringList& secretForms)
{
    // The reason is taken from body before the return below moves body away. This is the short
    // form of at most 200 characters; the error's detail keeps the whole body without the secret
    // forms.
    const QString description = QStringLiteral("Sync backend error ") + QString::number(statusCode) +
                                QStringLiteral(": ") + ReplyText::reason(body, 200, secretForms);
    return SyncError(Kind::http, HttpExchange::withoutSecrets(std::move(body), secretForms), statusCode, description);
}

SyncError SyncError::decoding(QString detail)
{
    const QString description = QStringLiteral("Sync response not understood: ") + detail;
    return SyncError(Kind::decoding, std::move(detail), 0, description);
}

SyncError SyncError::unauthorized()
{
    // No response body is passed in, so the detail stays empty.
    return SyncError(Kind::unauthorized, {}, 401,
                     QStringLiteral("Cloud access key rejected by the sync backend (401)"));
}
