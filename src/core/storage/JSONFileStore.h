#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QFuture>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

#include "models/JsonCodec.h"
#include "models/JsonStorable.h"
#include "storage/SaveQueue.h"

class StoreWriteError : public std::runtime_error
{
public:
    explicit StoreWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// Loads and saves one record type as one JSON file. Caches nothing: every load reads the file and
// every save rewrites it whole, atomically. Saves in the background run on a worker; every other call first waits
// for them, and reading waits for the background saves of every store of the same file.
class JSONFileStore
{
public:
    explicit JSONFileStore(QString path);
    // Waits for the background saves still queued. A subclass that overrides the file hooks and saves in the
    // background calls waitForSaves() in its own destructor, so no save reaches a hook of a half-destroyed store.
    virtual ~JSONFileStore();
    JSONFileStore(const JSONFileStore&) = delete;
    JSONFileStore& operator=(const JSONFileStore&) = delete;

    QString url() const { return m_path; }

    // The decoded content, or nothing when the file is absent or undecodable. An undecodable file is
    // moved aside as "<name>.corrupt-<stamp>" and logged.
    template <typename T> std::optional<T> load()
    {
        QString error;
        const auto value = readJson(&error);
        if (!value) {
            if (!error.isEmpty())
                quarantineNow(error);
            return std::nullopt;
        }
        try {
            return Json::decode<T>(*value);
        } catch (const DecodingError& e) {
            quarantineNow(e.message());
            return std::nullopt;
        }
    }

    // Throws StoreWriteError when the value has no stored form, the folder cannot be made, the write fails, the
    // file holds a document this store could not take in and that could not be moved aside (it is never
    // overwritten), or the file is one this account may not read (never moved aside: it is no corrupt one). A failed
    // save leaves the file as it was.
    template <typename T> void save(const T& value)
    {
        waitForSaves();
        saveNow(value);
    }

    // Told why a background save failed: on the caller's thread when the value has no stored form, else on a
    // writer thread, so it must not touch the caller's state.
    using FailureHandler = std::function<void(const StoreWriteError&)>;

    // Saves a copy of `value` on a writer thread and returns at once: the GUI thread pays for the copy and for a
    // walk that finds whether the value has a stored form, the encoding is done on the writer. Saves of one store
    // land in the order given; a newer save stands in for one still waiting. A value without a stored form fails
    // here and replaces nothing, so the save before it still lands and the file stays as that one leaves it. A
    // failure is logged as "failed to persist <what>: <error>", as saveOrLog logs it, and the future says whether
    // the file (with this value or a later one) reached the disk.
    template <typename T> QFuture<bool> saveInBackground(T value, QString what)
    {
        return saveInBackground(std::move(value), FailureHandler([what = std::move(what)](const StoreWriteError& e) {
                                    logSaveFailure(what, e);
                                }));
    }
    // As above, with the failure handed to `onFailure` instead of the usual line.
    template <typename T> QFuture<bool> saveInBackground(T value, FailureHandler onFailure)
    {
        try {
            Json::checkStorable(value);
        } catch (const EncodingError& e) {
            if (onFailure)
                onFailure(encodingFailure(e));
            return QtFuture::makeReadyFuture(false);
        }
        return m_saves.enqueue(
            [this, value = std::move(value), onFailure = std::move(onFailure)]() -> std::optional<SaveQueue::Write> {
                QByteArray bytes;
                try {
                    bytes = encodeValue(value);
                } catch (const StoreWriteError& e) {
                    if (onFailure)
                        onFailure(e);
                    return std::nullopt;
                }
                const qsizetype size = bytes.size();
                return SaveQueue::Write{size, [this, bytes = std::move(bytes), onFailure] {
                                            try {
                                                writeBytes(bytes, &checkDecodes<T>);
                                                return true;
                                            } catch (const StoreWriteError& e) {
                                                if (onFailure)
                                                    onFailure(e);
                                                return false;
                                            }
                                        }};
            });
    }
    // Finishes once every background save queued so far has landed or failed, with the outcome of the last one:
    // what a caller awaits before a change whose write must come after this store's.
    QFuture<bool> saved() const { return m_saves.settled(); }
    // saved() of a store that may be absent (one without a directory never writes): at once true when absent.
    static QFuture<bool> savedOf(const JSONFileStore* store)
    {
        return store ? store->saved() : QtFuture::makeReadyFuture(true);
    }
    // Until every background save of this store has landed or failed.
    void waitForSaves() { m_saves.wait(); }
    // Until every background save of the process has landed or failed (a store waits for its own when destroyed).
    static void waitForAllSaves() { SaveQueue::waitForAll(); }
    // Until no store of the process has a background save of `path` queued or running: for code that reads or
    // replaces a store's file beside the store.
    static void waitForSavesOf(const QString& path) { SaveQueue::waitForPath(path); }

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

    // Reads and parses the file without decoding or quarantining it. Nothing when absent, a folder or unreadable;
    // nothing with `error` set when it does not parse or is no regular file (a link, a pipe), which is never
    // opened. An unreadable file is remembered: no save replaces it before reading it again.
    std::optional<QJsonValue> readJson(QString* error = nullptr);
    // Moves the file aside as undecodable and logs why. When it cannot be moved, no save replaces it before it
    // has been read again.
    void quarantine(const QString& reason);

    // ~/.local/share/TobbinDaror (or $XDG_DATA_HOME/TobbinDaror); not created here.
    static QString defaultDirectory();
    // The shared file format: pretty-printed, keys sorted.
    static QByteArray encode(const QJsonValue& value);

protected:
    // Writes the whole content in one atomic step; overridable so a failing disk can be shown.
    virtual bool writeFile(const QString& path, const QByteArray& bytes, QString* error);
    static void logSaveFailure(const QString& what, const StoreWriteError& error);
    // The whole content of a regular file, or nothing when it cannot be read; overridable so a failed read can be
    // shown.
    virtual std::optional<QByteArray> readFile(const QString& path) const;
    // Renames a file (a link itself, never its target) without replacing `to`; overridable so a failed move can be
    // shown.
    virtual bool moveFile(const QString& from, const QString& to);

private:
    template <typename T> QByteArray encodeValue(const T& value) const
    {
        try {
            return encode(Json::encode(value));
        } catch (const EncodingError& e) {
            throw encodingFailure(e);
        }
    }
    StoreWriteError encodingFailure(const EncodingError& e) const
    {
        return StoreWriteError(
            QStringLiteral("could not encode %1: %2").arg(QFileInfo(m_path).fileName(), QString::fromUtf8(e.what())));
    }
    // Throws DecodingError when a document on disk is not a T.
    template <typename T> static void checkDecodes(const QJsonValue& onDisk) { (void)Json::decode<T>(onDisk); }
    template <typename T> void saveNow(const T& value) { writeBytes(encodeValue(value), &checkDecodes<T>); }
    // What readJson and quarantine do, without waiting for the background saves: the worker's own calls.
    std::optional<QJsonValue> readJsonNow(QString* error);
    void quarantineNow(const QString& reason);
    // `check` throws DecodingError when a document on disk is not the stored type.
    void writeJson(const QJsonValue& value, const std::function<void(const QJsonValue&)>& check);
    void writeBytes(const QByteArray& bytes, const std::function<void(const QJsonValue&)>& check);
    // Before a write: sets aside what must not be replaced unseen, or throws when it cannot.
    void settleBeforeWrite(const std::function<void(const QJsonValue&)>& check);

    QString m_path;
    // Touched by the worker only while a background save runs, and by the caller's thread only after waiting.
    // The file holds something this store could not take in and did not move aside: an unreadable file, or an
    // undecodable one whose move failed.
    bool m_unsettled = false;
    // Last: destroyed first, so it waits for the saves while the rest of the store still stands.
    SaveQueue m_saves{m_path};
};
