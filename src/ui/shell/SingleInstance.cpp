#include "shell/SingleInstance.h"

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QThread>

#include "storage/AtomicFile.h"
#include "storage/PrivateFiles.h"
#include "util/Log.h"

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
constexpr int connectTimeoutMs = 1000;
constexpr int retryIntervalMs = 50;

// What is in the lock file's place when it is not a file; empty when it is a file or nothing is there.
QString notAFile(const QString& path)
{
    struct stat entry = {};
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0 || S_ISREG(entry.st_mode))
        return {};
    if (S_ISDIR(entry.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(entry.st_mode))
        return QStringLiteral("a named pipe");
    if (S_ISLNK(entry.st_mode))
        return QStringLiteral("a symbolic link");
    if (S_ISSOCK(entry.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("a device");
}

// A process other than through `own` (ours) that has the file open, or 0. Only this user's processes can be seen,
// and only they can open a file in the data folder. Without /proc, none is found.
pid_t processWithFileOpen(const struct stat& file, int own)
{
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return 0;
    const auto closeProcesses = qScopeGuard([processes] { ::closedir(processes); });
    const pid_t self = ::getpid();
    while (const dirent* process = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QByteArray fdFolder = QByteArrayLiteral("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(fdFolder.constData());
        if (!descriptors)
            continue;
        const auto closeDescriptors = qScopeGuard([descriptors] { ::closedir(descriptors); });
        while (const dirent* descriptor = ::readdir(descriptors)) {
            const long fd = std::strtol(descriptor->d_name, &end, 10);
            if (descriptor->d_name[0] == '.' || *end != '\0' || (pid == self && fd == own))
                continue;
            struct stat opened = {};
            if (::fstatat(::dirfd(descriptors), descriptor->d_name, &opened, 0) == 0 && opened.st_dev == file.st_dev &&
                opened.st_ino == file.st_ino)
                return pid_t(pid);
        }
    }
    return 0;
}

enum class Replacement
{
    removed,
    // Nothing, or another file, is in its place by now.
    gone,
    // A process has it open or locked.
    inUse,
    failed
};

// Removes a lock file that names no copy unless a process has it open or locked. A copy that has just made its lock
// file has it open a moment before it locks it and writes its details (longer when it is stopped or its disk is
// slow), so the native lock alone would take that copy's lock from it. Gives the process that has it open in `user`.
Replacement removeUnusedLockFile(const QString& path, pid_t* user)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? Replacement::gone : Replacement::failed;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return Replacement::failed;
    // Checked before locking, so that a copy about to lock it is never kept from its lock; no copy can open it
    // afterwards but to read it or to remove it, as copies make their lock file anew.
    if ((*user = processWithFileOpen(opened, fd)))
        return Replacement::inUse;
    // The locks QLockFile takes: a holder on another host, or in a sandbox this /proc does not show.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd, F_SETLK, &whole) != 0)
        return Replacement::inUse;
    // Another copy may have removed it while we looked, and a new lock be there now.
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return Replacement::gone;
    if (::unlink(name.constData()) != 0)
        return errno == ENOENT ? Replacement::gone : Replacement::failed;
    return Replacement::removed;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataDirectory, QObject* parent)
    : QObject(parent), m_directory(dataDirectory)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& dataDirectory)
{
    const QByteArray key = QDir(dataDirectory).absolutePath().toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("quillmere-%1-%2").arg(qEnvironmentVariable("USER", QStringLiteral("user")), hash);
}

SingleInstance::Outcome SingleInstance::acquire()
{
    // Before the lock: a lock that cannot be made would read as another copy that does not answer.
    QStringList made;
    if (!PrivateFiles::checkWritable(m_directory, &m_problem, &made))
        return Outcome::unwritable;
    const QString lockPath = QDir(m_directory).filePath(QStringLiteral("quillmere.lock"));
    m_lock = std::make_unique<QLockFile>(lockPath);
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks the pid itself.
    m_lock->setStaleLockTime(0);
    // A copy started at the same instant holds the lock a moment before it listens; one that quits or dies meanwhile
    // leaves the lock to us.
    const QDeadlineTimer deadline(m_startupGraceMs);
    pid_t user = 0;
    while (true) {
        // QLockFile reads whatever is in the lock's place, and would wait for a writer to a named pipe forever.
        if (const QString kind = notAFile(lockPath); !kind.isEmpty()) {
            m_problem = QStringLiteral("the lock file %1 is %2, not a file").arg(lockPath, kind);
            PrivateFiles::removeMadeFolders(made);
            return Outcome::unwritable;
        }
        if (m_lock->tryLock(0)) {
            // QLockFile makes it under the umask.
            PrivateFiles::narrowFile(m_lock->fileName());
            if (const int narrowed = PrivateFiles::tighten(m_directory))
                Log::daror(QStringLiteral("closed %1 entries of the data folder to other accounts").arg(narrowed));
            listen();
            return Outcome::primary;
        }
        // Only a lock another copy holds is worth waiting for; any other failure is the folder's.
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_problem = lockProblem();
            PrivateFiles::removeMadeFolders(made);
            return Outcome::unwritable;
        }
        if (notifyRunning())
            return Outcome::forwarded;
        qint64 pid = 0;
        QString host;
        QString application;
        // No copy's details in it, and it never goes stale by itself: one cut short by a crash is nobody's, one that
        // a copy has just made is that copy's, which is waited for as any holder.
        if (!m_lock->getLockInfo(&pid, &host, &application)) {
            switch (removeUnusedLockFile(lockPath, &user)) {
            case Replacement::removed:
                Log::daror(QStringLiteral("replaced %1, which named no running copy").arg(lockPath));
                continue;
            case Replacement::gone:
                continue;
            case Replacement::inUse:
                break;
            case Replacement::failed:
                m_problem =
                    QStringLiteral("the lock file %1 names no running copy and cannot be replaced").arg(lockPath);
                return Outcome::unwritable;
            }
        } else {
            user = 0;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(retryIntervalMs);
    }
    if (user)
        Log::daror(QStringLiteral("%1 names no copy, but process %2 has it open").arg(lockPath).arg(user));
    Log::daror(QStringLiteral("another Quillmere holds %1 but does not answer").arg(lockPath));
    return Outcome::unreachable;
}

QString SingleInstance::lockProblem() const
{
    if (m_lock->error() == QLockFile::PermissionError)
        return QStringLiteral("the lock file %1 cannot be created").arg(m_lock->fileName());
    // QLockFile keeps the system's reason to itself; a write beside the lock finds it again when it lasts (a full
    // disk).
    QString cause;
    if (!AtomicFile::canWriteIn(m_directory, &cause))
        return QStringLiteral("the lock file %1 cannot be written: %2").arg(m_lock->fileName(), cause);
    return QStringLiteral("the lock file %1 cannot be written").arg(m_lock->fileName());
}

bool SingleInstance::notifyRunning() const
{
    QLocalSocket socket;
    socket.connectToServer(serverName(m_directory));
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(showRequest);
    const bool written = socket.waitForBytesWritten(connectTimeoutMs);
    socket.disconnectFromServer();
    return written;
}

void SingleInstance::listen()
{
    const QString name = serverName(m_directory);
    // We hold the lock, so a socket of that name is a leftover of a crashed copy.
    QLocalServer::removeServer(name);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        Log::daror(QStringLiteral("could not listen for later launches: %1").arg(m_server->errorString()));
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray line = socket->readLine(64);
                if (line == showRequest && onShowRequested)
                    onShowRequested();
            });
        }
    });
}
