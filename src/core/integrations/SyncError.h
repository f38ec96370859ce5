#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// A failure of the sync protocol; what() is the readable description shown as the last sync error.
class SyncError : public std::runtime_error
{
public:
    enum class Kind
    {
        notConfigured,
        http,
        decoding,
        unauthorized
    };

    static SyncError notConfigured(QString detail);
    // body: the whole response body; the description keeps it as one line of plain text of at most 200 characters.
    // Every one of `secretForms` (HttpExchange::secretForms) is taken out of both.
    static SyncError http(int statusCode, QString body, const QStringList& secretForms = {});
    static SyncError decoding(QString detail);
    static SyncError unauthorized();

    Kind kind() const { return m_kind; }
    // notConfigured and decoding: the detail text; http: the body.
    const QString& detail() const { return m_detail; }
    int statusCode() const { return m_statusCode; }
    QString description() const { return QString::fromStdString(what()); }

private:
    SyncError(Kind kind, QString detail, int statusCode, const QString& description);

    Kind m_kind;
    QString m_detail;
    int m_statusCode = 0;
};
