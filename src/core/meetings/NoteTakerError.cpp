/*
 * Builds the errors through named factories, each of which fixes the kind and composes the
 * readable text that the private constructor hands to std::runtime_error. A status code is kept
 * only for http; the other kinds carry 0.
 */
#include "meetings/NoteTakerError.h"

#include "net/HttpExchange.h"
#include "net/ReplyText.h"
#include "util/Text.h"

NoteTakerError::NoteTakerError(Kind kind, int statusCode, QString detail, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_statusCode(statusCode), m_detail(std::move(detail))
{
}

NoteTakerError NoteTakerError::http(int statusCode, QString body, const QStringList& secretForms)
{
    // Built first, since the body is moved away below. The number is filled in before the reply
    // text is appended, so a percent sign in the reply is never read as a placeholder.
    const QString description =
        QStringLiteral("Notes backend error %1: ").arg(statusCode) + ReplyText::reason(body, 200, secretForms);
    return NoteTakerError(Kind::http, statusCode, HttpExchange::withoutSecrets(std::move(body), secretForms),
                          description);
}

NoteTakerError NoteTakerError::invalidResponse(QString detail)
{
    // Composed before detail is moved into the error.
    const QString description = QStringLiteral("Notes response not understood: ") + detail;
    return NoteTakerError(Kind::invalidResponse, 0, std::move(detail), description);
}

NoteTakerError NoteTakerError::audioBudgetExceeded()
{
    return NoteTakerError(Kind::audioBudgetExceeded, 0, QString(),
                          QStringLiteral("Daily meeting-notes audio budget exceeded — try again tomorrow."));
}

NoteTakerError NoteTakerError::notConfigured()
{
    return NoteTakerError(Kind::notConfigured, 0, QString(),
                          QStringLiteral("Meeting notes need Quillmere cloud access: enter a cloud access key and "
                                         "make sure the service configuration names the cloud's address."));
}

QString NoteTakerError::debugDescription() const
{
    auto quoted = [](const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); };
    switch (m_kind) {
    case Kind::http:
        // The text goes in last, so a %2 inside it stays as it is; status 503 with the detail busy
        // gives http(503, "busy").
        return QStringLiteral("http(%1, %2)").arg(m_statusCode).arg(quoted(Text::prefix(m_detail, 200)));
    case Kind::invalidResponse:
        return QStringLiteral("invalidResponse(%1)").arg(quoted(m_detail));
    case Kind::audioBudgetExceeded:
        return QStringLiteral("audioBudgetExceeded");
    case Kind::notConfigured:
        return QStringLiteral("notConfigured");
    }
    // Reached only by a value outside the enum.
    return QString();
}
