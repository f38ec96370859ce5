#include "storage/AtomicFile.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

QString systemError(int code)
{
    return qt_error_string(code);
}

using FileKey = std::pair<dev_t, ino_t>;

// The temporary files of the writes this process is running, so that a sweep never deletes one from under its
// write. A temporary is created and entered here, and a sweep checks and deletes, under the one lock. Never freed:
// a writer thread may still finish a write while the process exits.
struct RunningWrites
{
    std::mutex lock;
    std::set<FileKey> files;
};

RunningWrites& runningWrites()
{
    static auto* running = new RunningWrites;
    return *running;
}

// Takes a temporary out of the running writes once its write has renamed or removed it.
class RunningTemporary
{
public:
    explicit RunningTemporary(FileKey key) : m_key(key) {}
    ~RunningTemporary()
    {
        RunningWrites& running = runningWrites();
        std::lock_guard guard(running.lock);
        running.files.erase(m_key);
    }
    RunningTemporary(const RunningTemporary&) = delete;
    RunningTemporary& operator=(const RunningTemporary&) = delete;

private:
    FileKey m_key;
};

// Creates a fresh temporary file beside the target, readable as a new file would be (0666 less the umask) or
// with the mode of the regular file it replaces, and enters it among the running writes.
int createTemporary(const QString& directory, const QString& name, QString* path, FileKey* key, QString* error,
                    int* code = nullptr)
{
    RunningWrites& running = runningWrites();
    std::lock_guard guard(running.lock);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate =
            QDir(directory).filePath(QStringLiteral(".%1.tmp-%2")
                                         .arg(name)
                                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        const QByteArray encoded = QFile::encodeName(candidate);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            struct stat st
            {
            };
            if (::fstat(fd, &st) != 0) {
                const int failure = errno;
                ::close(fd);
                ::unlink(encoded.constData());
                if (code)
                    *code = failure;
                *error =
                    QStringLiteral("could not create a temporary file in %1: %2").arg(directory, systemError(failure));
                return -1;
            }
            *path = candidate;
            *key = FileKey(st.st_dev, st.st_ino);
            running.files.insert(*key);
            return fd;
        }
        if (errno != EEXIST) {
            const int failure = errno;
            if (code)
                *code = failure;
            *error = QStringLiteral("could not create a temporary file in %1: %2").arg(directory, systemError(failure));
            return -1;
        }
    }
    *error = QStringLiteral("could not create a temporary file in %1").arg(directory);
    return -1;
}

// The names createTemporary gives.
bool isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.tmp-[0-9a-f]{8}$"));
    return pattern.match(fileName).hasMatch();
}

} // namespace

AtomicFile::AtomicFile(QString path, std::optional<QFileDevice::Permissions> permissions)
    : m_path(std::move(path)), m_permissions(permissions)
{
}

bool AtomicFile::write(const QString& path, const QByteArray& bytes, QString* error,
                       std::optional<QFileDevice::Permissions> permissions)
{
    AtomicFile file(path, permissions);
    const bool ok = file.write(bytes);
    if (error)
        *error = file.errorString();
    return ok;
}

bool AtomicFile::canWriteIn(const QString& directory, QString* cause)
{
    QString path;
    FileKey key;
    QString error;
    int code = 0;
    const int fd = createTemporary(directory, QStringLiteral("write-check"), &path, &key, &error, &code);
    if (fd < 0) {
        if (cause)
            *cause = code != 0 ? systemError(code) : error;
        return false;
    }
    const RunningTemporary running(key);
    // Some file systems report a full disk only when the data goes out, not at the write.
    const bool written = ::write(fd, "x", 1) == 1 && ::fdatasync(fd) == 0;
    const int failure = errno;
    ::close(fd);
    ::unlink(QFile::encodeName(path).constData());
    if (!written && cause)
        *cause = systemError(failure);
    return written;
}

QIODevice& AtomicFile::channel(QFile& temporary)
{
    return temporary;
}

bool AtomicFile::writeAll(QIODevice& device, const QByteArray& bytes, QString* error)
{
    const auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = device.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = device.errorString();
            return failed(why.isEmpty() || why == QStringLiteral("Unknown error")
                              ? QStringLiteral("the write stopped after %1 of %2 bytes").arg(done).arg(bytes.size())
                              : why);
        }
        done += n;
    }
    // A buffered file takes the bytes without a word and refuses them only here.
    if (auto* file = qobject_cast<QFileDevice*>(&device)) {
        if (!file->flush() || file->error() != QFileDevice::NoError)
            return failed(file->errorString());
    }
    return true;
}

bool AtomicFile::write(const QByteArray& bytes)
{
    m_error.clear();
    const QFileInfo info(m_path);
    const QString directory = info.absolutePath();
    const QString target = info.absoluteFilePath();
    const QByteArray targetName = QFile::encodeName(target);

    QString temporaryPath;
    FileKey key;
    const int fd = createTemporary(directory, info.fileName(), &temporaryPath, &key, &m_error);
    if (fd < 0)
        return false;
    const RunningTemporary running(key);
    const QByteArray temporaryName = QFile::encodeName(temporaryPath);
    const auto fail = [&](const QString& why) {
        m_error = QStringLiteral("could not write %1: %2").arg(info.fileName(), why);
        ::unlink(temporaryName.constData());
        return false;
    };

    // The mode is set before any byte is written, so no one else can read a private file while it is written.
    if (m_permissions) {
        const int p = m_permissions->toInt();
        const mode_t mode = (((p >> 12) & 7) << 6) | (((p >> 4) & 7) << 3) | (p & 7);
        if (::fchmod(fd, mode) != 0) {
            const int code = errno;
            ::close(fd);
            return fail(systemError(code));
        }
    } else {
        struct stat existing
        {
        };
        if (::lstat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd, existing.st_mode & 07777);
    }

    {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
            ::close(fd);
            return fail(file.errorString());
        }
        QString error;
        QIODevice& device = channel(file);
        bool written = writeAll(device, bytes, &error);
        if (written && file.error() != QFileDevice::NoError) {
            written = false;
            error = file.errorString();
        }
        if (!written) {
            ::close(fd);
            return fail(error);
        }
    }
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(systemError(code));
    }
    if (::close(fd) != 0)
        return fail(systemError(errno));
    // Renaming replaces the directory entry itself, so a link at the path is never followed.
    if (::rename(temporaryName.constData(), targetName.constData()) != 0)
        return fail(systemError(errno));

    // Make the rename itself last; the content is already whole either way.
    const int dirFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

int AtomicFile::removeLeftovers(const QString& directory)
{
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        return 0;
    RunningWrites& running = runningWrites();
    int removed = 0;
    QDirIterator entries(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        if (!isTemporaryName(entries.fileName()))
            continue;
        const QByteArray path = QFile::encodeName(entries.filePath());
        // Checked and deleted under the lock, so no write can enter a temporary of this name meanwhile.
        std::lock_guard guard(running.lock);
        struct stat st
        {
        };
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            running.files.count(FileKey(st.st_dev, st.st_ino)) != 0)
            continue;
        if (::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}
