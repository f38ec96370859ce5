#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <stdexcept>

#include "models/JsonCodec.h"

class StoreWriteError : public std::runtime_error
{
public:
    explicit StoreWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Loads and saves one record type as one JSON file. Caches nothing: every load reads the file and
// every save rewrites it whole, atomically.
class JSONFileStore
{
public:
    explicit JSONFileStore(QString path);
    virtual ~JSONFileStore() = default;

    QString url() const { return m_path; }

    // The decoded content, or nothing when the file is absent or undecodable. An undecodable file is
    // moved aside as "<name>.corrupt-<stamp>" and logged.
    template <typename T> std::optional<T> load()
    {
        QString error;
        const auto value = readJson(&error);
        if (!value) {
            if (!error.isEmpty())
                quarantine(error);
            return std::nullopt;
        }
        try {
            return Json::decode<T>(*value);
        } catch (const DecodingError& e) {
            quarantine(e.message());
            return std::nullopt;
        }
    }

    // Throws StoreWriteError when the value has no stored form, the folder cannot be made, the write fails, or
    // the file holds an undecodable document that could not be moved aside (it is never overwritten).
    template <typename T> void save(const T& value)
    {
        QJsonValue encoded;
        try {
            encoded = Json::encode(value);
        } catch (const EncodingError& e) {
            throw StoreWriteError(QStringLiteral("could not encode %1: %2")
                                      .arg(QFileInfo(m_path).fileName(), QString::fromUtf8(e.what())));
        }
        saveJson(encoded);
    }

    // Saves; a failure is logged as "failed to persist <what>: <error>" and the caller keeps its state in
    // memory, so the next successful save writes it all.
    template <typename T> bool saveOrLog(const T& value, const QString& what)
    {
        try {
            save(value);
            return true;
        } catch (const StoreWriteError& e) {
            logSaveFailure(what, e);
            return false;
        }
    }

    void saveJson(const QJsonValue& value);
    void deleteFile();

    // Reads and parses the file without decoding or quarantining it. Nothing when absent or unreadable;
    // on a parse failure, nothing with `error` set.
    std::optional<QJsonValue> readJson(QString* error = nullptr) const;
    // Moves the file aside as undecodable and logs why.
    void quarantine(const QString& reason);

    // ~/.local/share/TobbinDaror (or $XDG_DATA_HOME/TobbinDaror); not created here.
    static QString defaultDirectory();
    // The shared file format: pretty-printed, keys sorted.
    static QByteArray encode(const QJsonValue& value);

protected:
    static void logSaveFailure(const QString& what, const StoreWriteError& error);
    // Renames a file; overridable so a failed move can be shown.
    virtual bool moveFile(const QString& from, const QString& to);

private:
    QString m_path;
    bool m_refuseWrites = false;
};
