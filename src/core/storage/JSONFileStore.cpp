#include "storage/JSONFileStore.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include "models/JsonReader.h"
#include "storage/PrivateFiles.h"
#include "util/Dates.h"
#include "util/Log.h"

JSONFileStore::JSONFileStore(QString path) : m_path(std::move(path)) {}

JSONFileStore::~JSONFileStore()
{
    waitForSaves();
}

QString JSONFileStore::defaultDirectory()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("TobbinDaror"));
}

QByteArray JSONFileStore::encode(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    // A bare scalar: encode it inside an array and cut the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2) + '\n';
}

namespace {

enum class Entry
{
    absent,
    regular,
    folder,
    other // a link (dangling or not), a pipe, a socket, a device
};

Entry entryAt(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return Entry::absent;
    if (S_ISREG(st.st_mode))
        return Entry::regular;
    if (S_ISDIR(st.st_mode))
        return Entry::folder;
    return Entry::other;
}

const QString notRegularReason = QStringLiteral("not a regular file (a link or a special file)");

} // namespace

std::optional<QJsonValue> JSONFileStore::readJson(QString* error)
{
    // What this process has handed to a worker for this file is on disk before it is read.
    SaveQueue::waitForPath(m_path);
    return readJsonNow(error);
}

std::optional<QJsonValue> JSONFileStore::readJsonNow(QString* error)
{
    if (error)
        error->clear();
    switch (entryAt(m_path)) {
    case Entry::absent:
    case Entry::folder:
        m_unsettled = false;
        return std::nullopt;
    case Entry::other:
        // Never opened: a link may lead out of the data folder, and a pipe would block the read.
        if (error)
            *error = notRegularReason;
        return std::nullopt;
    case Entry::regular:
        break;
    }
    const std::optional<QByteArray> read = readFile(m_path);
    if (!read) {
        m_unsettled = true;
        return std::nullopt;
    }
    m_unsettled = false;
    const QByteArray& bytes = *read;
    // Not QJsonDocument: it takes any top-level value, and it keeps a number that is no exact 64-bit integer
    // (2^63, or 2^53 + 1 written with a fraction) a double instead of rounding it into a neighbouring integer.
    QString parseError;
    if (std::optional<QJsonValue> value = JsonReader::parse(bytes, &parseError))
        return value;
    if (error)
        *error = bytes.isEmpty() ? QStringLiteral("the file is empty") : parseError;
    return std::nullopt;
}

void JSONFileStore::quarantine(const QString& reason)
{
    waitForSaves();
    quarantineNow(reason);
}

void JSONFileStore::quarantineNow(const QString& reason)
{
    const QFileInfo info(m_path);
    const QString stamp = Dates::fileStamp(QDateTime::currentDateTimeUtc());
    const QString base = info.fileName() + QStringLiteral(".corrupt-") + stamp;
    const QDir dir = info.dir();
    // Never overwrite an earlier quarantined copy.
    QString target = base;
    for (int n = 2; entryAt(dir.filePath(target)) != Entry::absent && n < 1000; ++n)
        target = base + QLatin1Char('-') + QString::number(n);

    const QString targetPath = dir.filePath(target);
    const bool moved = entryAt(targetPath) == Entry::absent && moveFile(m_path, targetPath);
    if (!moved) {
        m_unsettled = true;
        Log::daror(QStringLiteral("corrupt store %1 could not be moved aside (%2); it will not be overwritten")
                       .arg(info.fileName(), reason));
        return;
    }
    m_unsettled = false;
    // The sweep counts 30 days from the move, not from the file's last edit. Only a regular file is opened: the
    // target of a link stays untouched.
    if (entryAt(targetPath) == Entry::regular) {
        QFile copy(targetPath);
        if (copy.open(QIODevice::ReadWrite))
            copy.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    Log::daror(QStringLiteral("corrupt store %1 moved to %2: %3").arg(info.fileName(), target, reason));
}

void JSONFileStore::saveJson(const QJsonValue& value)
{
    waitForSaves();
    writeJson(value, {});
}

void JSONFileStore::settleBeforeWrite(const std::function<void(const QJsonValue&)>& check)
{
    const QString name = QFileInfo(m_path).fileName();
    const auto setAside = [&](const QString& reason) {
        quarantineNow(reason);
        if (m_unsettled)
            throw StoreWriteError(
                QStringLiteral("%1 holds a document this store could not read that could not be moved aside")
                    .arg(name));
    };
    switch (entryAt(m_path)) {
    case Entry::absent:
        m_unsettled = false;
        return;
    case Entry::folder:
        return; // the write fails on its own
    case Entry::other:
        setAside(notRegularReason);
        return;
    case Entry::regular:
        break;
    }
    if (!m_unsettled)
        return;
    // What the last load could not take in may have been repaired since: read it again before replacing it.
    QString error;
    const std::optional<QJsonValue> onDisk = readJsonNow(&error);
    if (!onDisk) {
        // One this account may not read (another account rewrote it, as a start under sudo does) is not corrupt: it
        // stays where it is, and so does what it holds.
        if (const QString why = m_unsettled ? PrivateFiles::whyNotAllowed(m_path) : QString(); !why.isEmpty())
            throw StoreWriteError(
                QStringLiteral("%1 cannot be read by this account (%2); it is kept as it is").arg(name, why));
        setAside(m_unsettled ? QStringLiteral("the file could not be read") : error);
        return;
    }
    if (check) {
        try {
            check(*onDisk);
        } catch (const DecodingError& e) {
            setAside(e.message());
            return;
        }
    }
    // It reads now, but this store started without it: keep it for the next start rather than lose it.
    m_unsettled = true;
    throw StoreWriteError(
        QStringLiteral(
            "%1 could not be read when it was loaded and reads now; it is kept as it is until the next start")
            .arg(name));
}

void JSONFileStore::writeJson(const QJsonValue& value, const std::function<void(const QJsonValue&)>& check)
{
    writeBytes(encode(value), check);
}

void JSONFileStore::writeBytes(const QByteArray& bytes, const std::function<void(const QJsonValue&)>& check)
{
    const QFileInfo info(m_path);
    QString folderError;
    if (!PrivateFiles::makeFolder(info.absolutePath(), &folderError))
        throw StoreWriteError(folderError);
    settleBeforeWrite(check);
    QString error;
    if (!writeFile(m_path, bytes, &error))
        throw StoreWriteError(error);
    m_unsettled = false;
}

bool JSONFileStore::writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    return PrivateFiles::write(path, bytes, error);
}

void JSONFileStore::logSaveFailure(const QString& what, const StoreWriteError& error)
{
    Log::daror(QStringLiteral("failed to persist ") + what + QStringLiteral(": ") + error.message());
}

std::optional<QByteArray> JSONFileStore::readFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool JSONFileStore::moveFile(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without the flag: the caller has checked that the name is free.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

void JSONFileStore::deleteFile()
{
    // A queued save would bring the file back.
    waitForSaves();
    QFile::remove(m_path);
}
