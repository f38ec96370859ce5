#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include "storage/AtomicFile.h"
#include "storage/PrivateFiles.h"
#include "util/Log.h"

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
constexpr int connectTimeoutMs = 1000;
constexpr int retryIntervalMs = 50;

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
    m_lock = std::make_unique<QLockFile>(QDir(m_directory).filePath(QStringLiteral("quillmere.lock")));
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks the pid itself.
    m_lock->setStaleLockTime(0);
    // A copy started at the same instant holds the lock a moment before it listens; one that quits or dies meanwhile
    // leaves the lock to us.
    const QDeadlineTimer deadline(m_startupGraceMs);
    bool replacedUnreadable = false;
    while (true) {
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
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host;
            QString application;
            if (m_lock->getLockInfo(&pid, &host, &application))
                break;
            // No copy's details in it, and it never goes stale by itself (one cut short by a crash, or not a file
            // at all): unless a process holds it open locked, it is nobody's.
            if (!replacedUnreadable && m_lock->removeStaleLockFile()) {
                Log::daror(QStringLiteral("replaced %1, which named no running copy").arg(m_lock->fileName()));
                replacedUnreadable = true;
                continue;
            }
            m_problem =
                QStringLiteral("the lock file %1 names no running copy and cannot be replaced").arg(m_lock->fileName());
            return Outcome::unwritable;
        }
        QThread::msleep(retryIntervalMs);
    }
    Log::daror(QStringLiteral("another Quillmere holds %1 but does not answer").arg(m_lock->fileName()));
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
