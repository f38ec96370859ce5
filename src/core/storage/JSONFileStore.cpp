#include "storage/JSONFileStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "models/JsonReader.h"
#include "util/Dates.h"
#include "util/Log.h"

JSONFileStore::JSONFileStore(QString path) : m_path(std::move(path)) {}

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

std::optional<QJsonValue> JSONFileStore::readJson(QString* error) const
{
    if (error)
        error->clear();
    QFileInfo info(m_path);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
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
    const QFileInfo info(m_path);
    const QString stamp = Dates::fileStamp(QDateTime::currentDateTimeUtc());
    const QString base = info.fileName() + QStringLiteral(".corrupt-") + stamp;
    QDir dir = info.dir();
    // Never overwrite an earlier quarantined copy.
    QString target = base;
    for (int n = 2; dir.exists(target) && n < 1000; ++n)
        target = base + QLatin1Char('-') + QString::number(n);

    const QString targetPath = dir.filePath(target);
    bool moved = !QFileInfo::exists(targetPath) && moveFile(m_path, targetPath);
    if (moved) {
        // The sweep counts 30 days from the move, not from the file's last edit.
        QFile copy(targetPath);
        if (copy.open(QIODevice::ReadWrite))
            copy.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    Log::daror(QStringLiteral("corrupt store %1 moved to %2: %3").arg(info.fileName(), target, reason));
    if (!moved) {
        m_refuseWrites = true;
        Log::daror(QStringLiteral("corrupt store %1 could not be moved aside; it will not be overwritten")
                       .arg(info.fileName()));
    }
}

void JSONFileStore::saveJson(const QJsonValue& value)
{
    const QFileInfo info(m_path);
    if (m_refuseWrites && info.exists())
        throw StoreWriteError(
            QStringLiteral("%1 holds an undecodable document that could not be moved aside").arg(info.fileName()));
    if (!QDir().mkpath(info.absolutePath()))
        throw StoreWriteError(QStringLiteral("could not create folder %1").arg(info.absolutePath()));

    const QByteArray bytes = encode(value);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreWriteError(QStringLiteral("could not write %1: %2").arg(info.fileName(), file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        const QString err = file.errorString();
        file.cancelWriting();
        throw StoreWriteError(QStringLiteral("could not write %1: %2").arg(info.fileName(), err));
    }
    if (!file.commit())
        throw StoreWriteError(QStringLiteral("could not write %1: %2").arg(info.fileName(), file.errorString()));
    m_refuseWrites = false;
}

void JSONFileStore::logSaveFailure(const QString& what, const StoreWriteError& error)
{
    Log::daror(QStringLiteral("failed to persist ") + what + QStringLiteral(": ") + error.message());
}

bool JSONFileStore::moveFile(const QString& from, const QString& to)
{
    return QFile::rename(from, to);
}

void JSONFileStore::deleteFile()
{
    QFile::remove(m_path);
}
