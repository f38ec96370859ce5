#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// The errors of an exchange with the notes service; what() is the readable description.
class NoteTakerError : public std::runtime_error
{
public:
    enum class Kind
    {
        http,
        invalidResponse,
        audioBudgetExceeded,
        notConfigured
    };

    // body: the first 2000 bytes of the response body, decoded as UTF-8; the description keeps it as one line of
    // plain text of at most 200 characters. Every one of `secretForms` (HttpExchange::secretForms) is taken out of
    // both.
    static NoteTakerError http(int statusCode, QString body, const QStringList& secretForms = {});
    static NoteTakerError invalidResponse(QString detail);
    static NoteTakerError audioBudgetExceeded();
    static NoteTakerError notConfigured();

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    // http: the body text; invalidResponse: the detail.
    const QString& detail() const { return m_detail; }
    QString description() const { return QString::fromStdString(what()); }
    // The form written to the log: the case and its payload.
    QString debugDescription() const;

    friend bool operator==(const NoteTakerError& a, const NoteTakerError& b)
    {
        return a.m_kind == b.m_kind && a.m_statusCode == b.m_statusCode && a.m_detail == b.m_detail;
    }

private:
    NoteTakerError(Kind kind, int statusCode, QString detail, const QString& description);

    Kind m_kind;
    int m_statusCode = 0;
    QString m_detail;
};
