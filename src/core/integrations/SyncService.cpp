/*
 * Runs a sync pass as a chain of coroutines: sync wraps runPass, which fetches the manifest, waits
 * for pending saves, takes the local dates, then pulls and finally pushes. Each request is built
 * by makeRequest and goes through send, which turns HTTP failures into SyncError and reports an
 * overlong body as a flag. The passes share m_state, whose pushedMTimes decides what still needs
 * uploading. It is updated file by file, and persist hands it to the store at the end of a pass,
 * whether it succeeded or failed.
 */
#include "integrations/SyncService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

#include "integrations/SyncError.h"
#include "integrations/SyncLogic.h"
#include "llm/OpenAICompatibleProvider.h"
#include "net/HttpExchange.h"
#include "net/NetworkError.h"
#include "storage/PrivateFiles.h"
#include "storage/JSONFileStore.h"
#include "storage/ProviderRouting.h"
#include "util/Dates.h"
#include "util/Log.h"

namespace {

// Returns nothing at all for invalid UTF-8 instead of text with replacement characters, so an
// unreadable error body leaves only the status to report.
QString utf8OrEmpty(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

SyncService::SyncService(std::optional<QString> directory, QNetworkAccessManager* session, MarketConfig config,
                         double requestTimeout)
    : m_config(std::move(config)), m_session(session), m_requestTimeout(requestTimeout)
{
    // Without a directory m_store stays null and persist does nothing. When no earlier state is
    // loaded, pushedMTimes is empty and every local file counts as never pushed.
    if (directory) {
        m_store = std::make_unique<JSONFileStore>(QDir(*directory).filePath(QStringLiteral("cloudsync.json")));
        if (auto loaded = m_store->load<SyncState>())
            m_state = std::move(*loaded);
    }
}

bool SyncService::syncDue(const QDateTime& now, int intervalMinutes) const
{
    return SyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

QString SyncService::backendBase(const QString& configured)
{
    QString base = configured;
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // These checks come before any request is made, so a bad address ends the pass without the key
    // being sent.
    const QUrl url(base);
    if (!url.isValid() || !url.scheme().startsWith(QLatin1String("http")) || url.host().isEmpty())
        throw SyncError::notConfigured(QStringLiteral("bad backend URL: ") + configured);
    // The key travels in a header: only over https, or plain http to this machine.
    if (!ProviderRouting::cloudBaseURL(base))
        throw SyncError::notConfigured(QStringLiteral("backend URL must use https: ") + configured);
    return base;
}

QUrl SyncService::blobURL(const QString& base, const QString& name)
{
    QUrl url(base);
    if (!url.isValid() || url.host().isEmpty())
        throw SyncError::notConfigured(QStringLiteral("bad backend URL: ") + base);
    // The path is taken in encoded form so that escapes already in the base survive, and each
    // added segment is escaped by itself: a "/" inside a name would become "%2F". A base path of
    // "/api" and the name "chat.json" give "/api/sync/chat.json".
    QString path = url.path(QUrl::FullyEncoded);
    for (const QString& segment : {QStringLiteral("sync"), name}) {
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QString SyncService::backupName(const QString& name, const QDateTime& now)
{
    // For "chat.json" the stem is "chat". The resulting backup name is not one of the syncable
    // names, so backups are not uploaded by later passes.
    const QString stem = QFileInfo(name).completeBaseName();
    return stem + QStringLiteral(".sync-backup-") + Dates::fileStamp(now) + QStringLiteral(".json");
}

HttpExchange::Request SyncService::makeRequest(const QUrl& url, const QString& key) const
{
    HttpExchange::Request request;
    request.url = url;
    request.secret = HttpExchange::Secret::plain(OpenAICompatibleProvider::cloudKeyHeader, key);
    request.idleTimeout = m_requestTimeout;
    // Nothing larger than the limit is held: reading stops once the announced or received length passes it.
    request.maxBodyBytes = maxBlobBytes;
    return request;
}

QCoro::Task<SyncService::Response> SyncService::send(HttpExchange::Request request)
{
    std::optional<HttpExchange> exchange;
    try {
        // Constructing the exchange can already fail. An insecure address is a matter of
        // configuration and is reported as such; other network errors pass through unchanged.
        exchange.emplace(m_session, std::move(request));
    } catch (const NetworkError& e) {
        if (e.kind() != NetworkError::Kind::insecureAddress)
            throw;
        throw SyncError::notConfigured(e.message());
    }

    const std::optional<int> status = co_await exchange->response();
    // Checked before the body is read, since a rejected key needs no further explanation.
    if (status == 401)
        throw SyncError::unauthorized();
    Response response;
    try {
        response.body = co_await exchange->readBody();
    } catch (const NetworkError& e) {
        if (e.kind() != NetworkError::Kind::bodyTooLarge)
            throw;
        // Not an error yet, because the callers differ: fetchManifest fails the pass, while a pull
        // logs the file and goes on with the next.
        response.oversized = true;
        response.length = e.bodyLength();
    }
    if (status && *status >= 200 && *status <= 299)
        co_return response;
    // A response that is not HTTP counts as status -1; an error body past the limit keeps only its status.
    throw SyncError::http(status.value_or(-1), response.oversized ? QString() : utf8OrEmpty(response.body),
                          exchange->sentSecretForms());
}

QCoro::Task<QList<SyncManifestEntry>> SyncService::fetchManifest(QString base, QString key)
{
    HttpExchange::Request request = makeRequest(blobURL(base, QStringLiteral("manifest")), key);
    request.headers.emplaceBack("Accept", "application/json");
    auto sent = send(std::move(request));
    const Response response = co_await sent;
    if (response.oversized)
        throw SyncError::decoding(QStringLiteral("the manifest is larger than %1 bytes").arg(maxBlobBytes));
    try {
        co_return SyncManifestEntry::decodeManifest(response.body);
    } catch (const SyncError& e) {
        // The problem may quote the manifest, and so a key the backend echoed.
        throw SyncError::decoding(HttpExchange::withoutSecret(e.detail(), key));
    }
}

QCoro::Task<SyncState> SyncService::sync(QDateTime now, QString directory, QString key)
{
    // Every failure of the pass lands here, including a bad address found before the first
    // request.
    try {
        auto pass = runPass(now, directory, key);
        co_await pass;
    } catch (const std::exception& e) {
        // A failed pass also sets the time, so syncDue waits a full interval before the next try.
        // Dates recorded for files finished before the failure are kept and saved too, so those
        // files are not uploaded again unless they change; blobCount still tells of the last
        // successful pass.
        m_state.lastSyncAt = now;
        m_state.lastError = HttpExchange::withoutSecret(QString::fromStdString(e.what()), key);
        persist();
        throw;
    }
    SyncState copy = m_state;
    co_return copy;
}

QCoro::Task<void> SyncService::runPass(QDateTime now, QString directory, QString key)
{
    const QString base = backendBase(m_config.backendBaseUrl);
    auto manifestTask = fetchManifest(base, key);
    const QList<SyncManifestEntry> manifest = co_await manifestTask;
    // The files as the stores last saved them: a save still on its way would be missed or seen at its old time.
    JSONFileStore::waitForAllSaves();
    // Both plans use this one snapshot, taken after the manifest has arrived.
    const QMap<QString, QDateTime> local = localFiles(directory);
    const QDir dir(directory);
    int pulled = 0;
    int pushed = 0;

    for (const QString& name : SyncLogic::planPull(manifest, local)) {
        // The plan holds only the fixed syncable names, so the file path below is always one of them.
        const auto entry = std::find_if(manifest.cbegin(), manifest.cend(),
                                        [&name](const SyncManifestEntry& e) { return e.name == name; });
        // A size announced in the manifest spares the download. An entry without one is still held
        // to the limit while its body is read.
        if (entry != manifest.cend() && entry->size && *entry->size > maxBlobBytes) {
            logSkip(name, *entry->size);
            continue;
        }
        auto download = send(makeRequest(blobURL(base, name), key));
        const Response response = co_await download;
        if (response.oversized) {
            logSkip(name, response.length);
            continue;
        }
        const QString path = dir.filePath(name);
        // A store's save still on its way would land over the downloaded file.
        JSONFileStore::waitForSavesOf(path);
        // Must come before the write, which replaces the content being backed up.
        backupExisting(directory, name, now);
        QString error;
        if (!PrivateFiles::write(path, response.body, &error))
            throw StoreWriteError(error);
        // Recording the new file's date keeps the push below from sending it straight back. If the
        // snapshot says 10:00 and the pull wrote the file at 12:00, then 10:00 is not later than
        // 12:00; on the next pass the two dates are equal.
        m_state.pushedMTimes.insert(name, modificationDate(path).value_or(now));
        ++pulled;
    }

    for (const QString& name : SyncLogic::planPush(local, m_state.pushedMTimes)) {
        JSONFileStore::waitForSavesOf(dir.filePath(name));
        QFile file(dir.filePath(name));
        // A file that has vanished or cannot be opened since the snapshot is passed over without
        // failing the pass.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (file.size() > maxBlobBytes) {
            logSkip(name, file.size());
            continue;
        }
        // Asking for one byte more than the limit exposes a file that grew after the size check:
        // 2097153 bytes read means it is too large, and a cut-off copy is never uploaded.
        const QByteArray bytes = file.read(maxBlobBytes + 1);
        file.close();
        if (bytes.size() > maxBlobBytes) {
            logSkip(name, bytes.size());
            continue;
        }
        HttpExchange::Request request = makeRequest(blobURL(base, name), key);
        request.method = "PUT";
        request.headers.emplaceBack("Content-Type", "application/json");
        // An upload is sent once: a hang-up before the answer fails the pass instead of sending the file again.
        request.body = bytes;
        auto upload = send(std::move(request));
        co_await upload;
        // The snapshot's date is recorded, not the current one. An edit made during the upload has
        // a later date and is therefore pushed by the next pass.
        m_state.pushedMTimes.insert(name, local.value(name));
        ++pushed;
    }

    // Reached only when no transfer threw; skipped files do not count as failures and are not in
    // blobCount.
    m_state.lastSyncAt = now;
    m_state.lastError.reset();
    m_state.blobCount = pulled + pushed;
    persist();
}

QMap<QString, QDateTime> SyncService::localFiles(const QString& directory)
{
    // Stands in for a date that cannot be read. Being older than any realistic manifest date, it
    // lets a dated backend copy win, and it does not trigger another push once a date is recorded.
    static const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QMap<QString, QDateTime> files;
    const QDir dir(directory);
    const QStringList names = SyncLogic::syncableFiles(dir.entryList(QDir::Files | QDir::Hidden | QDir::System));
    for (const QString& name : names)
        files.insert(name, modificationDate(dir.filePath(name)).value_or(distantPast));
    return files;
}

std::optional<QDateTime> SyncService::modificationDate(const QString& path)
{
    const QFileInfo info(path);
    const QDateTime date = info.lastModified();
    if (!info.exists() || !date.isValid())
        return std::nullopt;
    // Kept in UTC, like the dates parsed from the manifest.
    return date.toUTC();
}

void SyncService::backupExisting(const QString& directory, const QString& name, const QDateTime& now)
{
    const QDir dir(directory);
    // QFile::copy does not overwrite, so a backup that already has this name stays as it is.
    if (QFileInfo::exists(dir.filePath(name)))
        QFile::copy(dir.filePath(name), dir.filePath(backupName(name, now)));
}

void SyncService::logSkip(const QString& name, qint64 size)
{
    Log::daror(QStringLiteral("cloud sync skipping %1: %2 bytes exceeds %3").arg(name).arg(size).arg(maxBlobBytes));
}

void SyncService::persist()
{
    if (m_store)
        m_store->saveInBackground(m_state, QStringLiteral("cloud sync state"));
}
