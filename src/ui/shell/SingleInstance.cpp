#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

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
    if (!PrivateFiles::checkWritable(m_directory, &m_problem))
        return Outcome::unwritable;
    m_lock = std::make_unique<QLockFile>(QDir(m_directory).filePath(QStringLiteral("quillmere.lock")));
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks the pid itself.
    m_lock->setStaleLockTime(0);
    // A copy started at the same instant holds the lock a moment before it listens; one that quits or dies meanwhile
    // leaves the lock to us.
    const QDeadlineTimer deadline(m_startupGraceMs);
    while (true) {
        if (m_lock->tryLock(0)) {
            if (const int narrowed = PrivateFiles::tighten(m_directory))
                Log::daror(QStringLiteral("closed %1 entries of the data folder to other accounts").arg(narrowed));
            listen();
            return Outcome::primary;
        }
        if (m_lock->error() == QLockFile::PermissionError) {
            m_problem = QStringLiteral("the lock file %1 cannot be created").arg(m_lock->fileName());
            return Outcome::unwritable;
        }
        if (notifyRunning())
            return Outcome::forwarded;
        if (deadline.hasExpired())
            break;
        QThread::msleep(retryIntervalMs);
    }
    Log::daror(QStringLiteral("another Quillmere holds %1 but does not answer").arg(m_lock->fileName()));
    return Outcome::unreachable;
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
