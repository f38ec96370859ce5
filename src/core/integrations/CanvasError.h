#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// A failure of the Canvas client other than the connection itself; what() is the message callers store and
// show.
class CanvasError : public std::runtime_error
{
public:
    enum class Kind
    {
        notConfigured,
        http,
        decoding,
        invalidToken
    };

    static CanvasError notConfigured(const QString& detail);
    // The message keeps the body as one line of plain text of at most 200 characters (ReplyText::reason). Every
    // one of `secretForms` (HttpExchange::secretForms) is taken out of both.
    static CanvasError http(int statusCode, const QString& body, const QStringList& secretForms = {});
    static CanvasError decoding(const QString& detail);
    static CanvasError invalidToken();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const QString& detail() const { return m_detail; }
    QString message() const { return QString::fromStdString(what()); }

    friend bool operator==(const CanvasError& a, const CanvasError& b)
    {
        return a.m_kind == b.m_kind && a.m_statusCode == b.m_statusCode && a.m_detail == b.m_detail;
    }

private:
    CanvasError(Kind kind, int statusCode, QString detail, const QString& message);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};
