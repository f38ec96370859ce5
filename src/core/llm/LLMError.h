#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// The model provider's error; what() is the readable description.
class LLMError : public std::runtime_error
{
public:
    enum class Kind
    {
        notConfigured,
        http,
        invalidResponse
    };

    static LLMError notConfigured(QString detail);
    // body: the collected error body (about 2,000 characters at most); the description keeps it as one line of
    // plain text of at most 300 characters. Every one of `secretForms` (HttpExchange::secretForms) is taken out of
    // both.
    static LLMError http(int statusCode, QString body, const QStringList& secretForms = {});
    static LLMError invalidResponse(QString detail);

    Kind kind() const { return m_kind; }
    // notConfigured and invalidResponse: the detail text.
    const QString& detail() const { return m_detail; }
    // http: the status code and the body as collected.
    int statusCode() const { return m_statusCode; }
    const QString& body() const { return m_detail; }

    QString description() const { return QString::fromStdString(what()); }

private:
    LLMError(Kind kind, QString detail, int statusCode, const QString& description);

    Kind m_kind;
    QString m_detail;
    int m_statusCode = 0;
};
