#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

class QFile;
class QIODevice;

// The one way this program replaces a file's content. The bytes go into a temporary file beside the target;
// every write's length, the flush and the sync to disk are checked, and only then is the temporary renamed over
// the target in one step. Anything failing leaves the old file exactly as it was and removes the temporary (a
// full disk must never turn a store into an empty file). A link at the path is replaced, never followed.
class AtomicFile
{
public:
    // Without `permissions` the file keeps the mode of the regular file it replaces, or gets a new file's.
    explicit AtomicFile(QString path, std::optional<QFileDevice::Permissions> permissions = std::nullopt);
    virtual ~AtomicFile() = default;

    // True when the whole content reached the disk under the path; otherwise errorString() says why.
    bool write(const QByteArray& bytes);
    QString errorString() const { return m_error; }

    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr,
                      std::optional<QFileDevice::Permissions> permissions = std::nullopt);

    // Writes every byte to the device, going on after short writes and failing on a refused one, then flushes a
    // file device. False with `error` set when any of it fails.
    static bool writeAll(QIODevice& device, const QByteArray& bytes, QString* error);

    // Whether a write in `directory` can go through: creates one of this writer's temporaries there, writes a byte
    // into it and removes it (one left by a kill in between goes at the next sweep). The byte matters: an empty file
    // takes no block, so only a write finds a full disk. False with `cause` set to the system's reason.
    static bool canWriteIn(const QString& directory, QString* cause);

    // Deletes the temporary files that writes cut short by a killed process left in `directory` and the folders
    // below it (links are not followed): regular files named as this writer names them, "." + the target's name +
    // ".tmp-" + eight lower-case hexadecimal digits, sparing those of the writes this process is running. Gives how
    // many went; failures are silent.
    static int removeLeftovers(const QString& directory);

protected:
    // The device the bytes pass through on their way into the temporary file: the file itself. Tests put a failing
    // device here.
    virtual QIODevice& channel(QFile& temporary);

private:
    QString m_path;
    std::optional<QFileDevice::Permissions> m_permissions;
    QString m_error;
};
