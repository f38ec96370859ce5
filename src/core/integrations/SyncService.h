#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "integrations/SyncManifestEntry.h"
#include "integrations/SyncState.h"
#include "net/HttpExchange.h"
#include "storage/JSONFileStore.h"
#include "storage/MarketConfig.h"

class QNetworkAccessManager;

// Mirrors the syncable data files between the data directory and Quillmere cloud's sync storage, one whole file at
// a time, and keeps the outcome in "cloudsync.json". Used from the main thread; passes may overlap.
class SyncService
{
public:
    static constexpr qint64 maxBlobBytes = 2097152;
    static constexpr double defaultRequestTimeout = 30;

    // directory: where "cloudsync.json" lives; without one the state lives in memory only.
    // session: the shared HTTP session; it must outlive the service. requestTimeout: idle time-out in seconds.
    SyncService(std::optional<QString> directory, QNetworkAccessManager* session, MarketConfig config,
                double requestTimeout = defaultRequestTimeout);

    SyncState state() const { return m_state; }
    bool syncDue(const QDateTime& now, int intervalMinutes) const;

    // One pass over `directory` with the cloud access key. Returns the state after the pass, or rethrows the error
    // that ended it (SyncError, NetworkError or StoreWriteError) after recording it in the state.
    QCoro::Task<SyncState> sync(QDateTime now, QString directory, QString key);

    // The configured base address with one trailing "/" dropped. Throws SyncError::notConfigured when it is not an
    // http(s) URL with a host, or when it would carry the key in the clear (plain http to a host that is not
    // loopback).
    static QString backendBase(const QString& configured);
    // base + "/sync/" + name, the name as one escaped path segment. Throws SyncError::notConfigured.
    static QUrl blobURL(const QString& base, const QString& name);
    // "<stem>.sync-backup-<now with ':' as '-'>.json".
    static QString backupName(const QString& name, const QDateTime& now);

private:
    struct Response
    {
        QByteArray body;
        // The body was longer than maxBlobBytes; reading stopped there. `length` is what was announced or read.
        bool oversized = false;
        qint64 length = 0;
    };

    HttpExchange::Request makeRequest(const QUrl& url, const QString& key) const;
    QCoro::Task<Response> send(HttpExchange::Request request);
    QCoro::Task<QList<SyncManifestEntry>> fetchManifest(QString base, QString key);
    QCoro::Task<void> runPass(QDateTime now, QString directory, QString key);

    static QMap<QString, QDateTime> localFiles(const QString& directory);
    static std::optional<QDateTime> modificationDate(const QString& path);
    static void backupExisting(const QString& directory, const QString& name, const QDateTime& now);
    static void logSkip(const QString& name, qint64 size);
    void persist();

    SyncState m_state;
    MarketConfig m_config;
    std::unique_ptr<JSONFileStore> m_store;
    QNetworkAccessManager* m_session;
    double m_requestTimeout;
};
