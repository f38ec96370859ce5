#include "shell/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

#include "shell/LockJudgement.h"
#include "storage/AtomicFile.h"
#include "storage/PrivateFiles.h"
#include "util/Log.h"

namespace {

const QByteArray showRequest = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("shown\n");
// The least time a running copy is given to answer, however little of the grace is left.
constexpr int answerTimeoutMs = 1000;
// How long a copy that has read the request may take to answer before it is taken for one that never does.
constexpr int takenAnswerTimeoutMs = 2000;
constexpr int retryIntervalMs = 50;
// How often a start waiting for its turn at the lock tries again.
constexpr int turnRetryMs = 5;
// A copy that holds the lock and listens reads requests only once its start-up is done; one that has not marked itself
// up is waited for past the grace while its main thread is seen to move on within each such window, until it is older
// than the longest start-up.
constexpr int progressWindowMs = 2000;

// Starts that find the lock taken look at it and replace a left one in turns, each holding a lock on the data folder
// itself meanwhile. A start looks through the processes' open files for a copy that has just made the lock, and would
// otherwise find the others doing the same, so that all waited for each other until the grace ran out. Without the
// folder's lock by the deadline, or where the folder takes none, the start goes on without its turn.
class FolderTurn
{
public:
    FolderTurn(const QString& folder, const QDeadlineTimer& deadline)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
                ::close(std::exchange(m_fd, -1));
                return;
            }
            QThread::msleep(turnRetryMs);
        }
    }
    ~FolderTurn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

private:
    int m_fd;
};

// How far a process's main thread has come: its processor time in clock ticks, its state ('R' runs, 'D' waits for
// the disk, 'T' stopped, 't' held by a debugger), when it began and how long ago; nothing when it is gone or cannot be
// read.
struct Progress
{
    quint64 ticks = 0;
    char state = 0;
    quint64 startedAt = 0;
    qint64 ageMs = 0;

    bool busy() const { return state == 'R' || state == 'D'; }
};

std::optional<Progress> progressOf(pid_t pid)
{
    if (pid <= 0 || pid == ::getpid())
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and brackets; utime and stime are the 14th and 15th
    // fields, the start in clock ticks after boot the 22nd.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    struct timespec now = {};
    if (fields.size() < 20 || fields[0].isEmpty() || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    Progress progress;
    progress.ticks = fields[11].toULongLong() + fields[12].toULongLong();
    progress.state = fields[0].at(0);
    progress.startedAt = fields[19].toULongLong();
    // Both count from boot, and both in a time namespace's own terms.
    progress.ageMs =
        qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - qint64(progress.startedAt * 1000 / quint64(ticksPerSecond));
    return progress;
}

// A file's time of last change, for ordering two files.
std::optional<std::pair<qint64, qint64>> changedAt(const QByteArray& path, mode_t kind)
{
    struct stat entry = {};
    if (::lstat(path.constData(), &entry) != 0 || (entry.st_mode & S_IFMT) != kind || entry.st_uid != ::geteuid())
        return std::nullopt;
    return std::pair<qint64, qint64>(entry.st_mtim.tv_sec, entry.st_mtim.tv_nsec);
}

// Beside the socket: made by the copy that listens there once it has come up.
QString markerFor(const QString& socket)
{
    return socket + QStringLiteral(".up");
}

QString makeWritableAdvice()
{
    return QStringLiteral("Make the folder writable, then start Quillmere again.");
}

// Why the folder is no place for this user's sockets, as another account could make, swap or reach an entry in it;
// empty when it is this user's alone. A link is not followed: whoever owns the link chooses where it leads.
QString unsafeSocketFolder(const QString& folder)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read: %2").arg(folder, qt_error_string(errno));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(folder);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another account (uid %2)").arg(folder).arg(st.st_uid);
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other accounts (mode %2)")
            .arg(folder)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// $XDG_RUNTIME_DIR, when it is set and this user's alone; empty otherwise, with the reason in `refusal` when it is
// set.
QString runtimeFolder(QString* refusal)
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        return {};
    const QString reason = QDir::isAbsolutePath(folder) ? unsafeSocketFolder(folder)
                                                        : QStringLiteral("%1 is not an absolute path").arg(folder);
    if (reason.isEmpty())
        return folder;
    if (refusal)
        *refusal = reason;
    return {};
}

// The folder of this user's own in the temporary folder, where the socket goes without a runtime folder.
QString ownTemporaryFolder()
{
    return QDir(QDir::tempPath()).filePath(QStringLiteral("quillmere-%1").arg(::geteuid()));
}

QString socketIn(const QString& folder, const QString& dataDirectory)
{
    const QByteArray key = QDir(dataDirectory).absolutePath().toUtf8();
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(folder).filePath(QStringLiteral("quillmere-%1").arg(hash));
}

bool socketAddress(const QString& path, struct sockaddr_un* address)
{
    const QByteArray name = QFile::encodeName(path);
    *address = {};
    address->sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataDirectory, QObject* parent)
    : QObject(parent), m_directory(dataDirectory)
{
}

SingleInstance::~SingleInstance()
{
    if (m_startedUpFile) {
        const QByteArray marker = QFile::encodeName(markerFor(m_socket));
        struct stat made = {};
        if (::lstat(marker.constData(), &made) == 0 && made.st_ino == m_startedUpFile->first &&
            made.st_dev == m_startedUpFile->second)
            ::unlink(marker.constData());
    }
    if (m_closedSocket < 0)
        return;
    // The name is let go with the lock; a copy that takes the lock next makes its own.
    struct stat named = {};
    const QByteArray name = QFile::encodeName(m_socket);
    if (::lstat(name.constData(), &named) == 0 && named.st_ino == m_closedSocketFile.first &&
        named.st_dev == m_closedSocketFile.second)
        ::unlink(name.constData());
    ::close(m_closedSocket);
}

QString SingleInstance::serverName(const QString& dataDirectory)
{
    const QString runtime = runtimeFolder(nullptr);
    return socketIn(runtime.isEmpty() ? ownTemporaryFolder() : runtime, dataDirectory);
}

void SingleInstance::findSocket()
{
    m_socket.clear();
    QString refusal;
    if (const QString runtime = runtimeFolder(&refusal); !runtime.isEmpty()) {
        m_socket = socketIn(runtime, m_directory);
        return;
    }
    const QString own = ownTemporaryFolder();
    if (!refusal.isEmpty())
        Log::daror(QStringLiteral("XDG_RUNTIME_DIR is not used for the launch socket: %1; using %2").arg(refusal, own));
    const QByteArray encoded = QFile::encodeName(own);
    if (::mkdir(encoded.constData(), 0700) == 0) {
        // The umask may have taken the owner's own bits too.
        ::chmod(encoded.constData(), 0700);
    } else if (errno != EEXIST) {
        Log::daror(QStringLiteral("launches of this data folder cannot meet: %1 cannot be made: %2")
                       .arg(own, qt_error_string(errno)));
        return;
    }
    // Anyone may have made it first.
    if (const QString reason = unsafeSocketFolder(own); !reason.isEmpty()) {
        Log::daror(QStringLiteral("launches of this data folder cannot meet: %1; no socket is made or used there")
                       .arg(reason));
        return;
    }
    m_socket = socketIn(own, m_directory);
}

SingleInstance::Outcome SingleInstance::acquire()
{
    m_advice = makeWritableAdvice();
    findSocket();
    // A copy started at the same instant holds the lock a moment before it listens, and one that quits holds it until
    // its teardown ends; either leaves the lock to us within the grace.
    const QDeadlineTimer deadline(m_startupGraceMs);
    QElapsedTimer waited;
    waited.start();
    const QString lockPath = QDir(m_directory).filePath(QStringLiteral("quillmere.lock"));
    bool holderQuits = false;
    // What an answer means for the launch; nothing while the lock is still worth trying for.
    const auto outcomeOf = [&](Answer answer) -> std::optional<Outcome> {
        switch (answer) {
        case Answer::shown:
            return Outcome::forwarded;
        case Answer::taken:
            Log::daror(QStringLiteral("the running Quillmere took the request to show its buddy without answering"));
            return Outcome::asked;
        case Answer::silent:
            Log::daror(QStringLiteral("another Quillmere listens on %1 but does not answer").arg(m_socket));
            describeUnanswering(lockPath, waited.elapsed());
            return Outcome::unreachable;
        case Answer::quitting:
            holderQuits = true;
            return std::nullopt;
        case Answer::none:
            return std::nullopt;
        }
        return std::nullopt;
    };
    // A running copy is brought forward whatever its data folder's state is by now (its disk may have filled).
    if (const auto outcome = outcomeOf(notifyRunning(deadline)))
        return *outcome;
    // Before the lock: a lock that cannot be made would read as another copy that does not answer.
    QStringList made;
    if (!PrivateFiles::checkWritable(m_directory, &m_problem, &made))
        return Outcome::unwritable;
    m_lock = std::make_unique<QLockFile>(lockPath);
    // A lock left by a crashed copy is stale once its process is gone; QLockFile checks the pid itself.
    m_lock->setStaleLockTime(0);
    QList<pid_t> users;
    // The lock file last judged left in the way, by its device and inode: a copy of another account opens a new lock
    // file a moment before it locks it, so that judgement stands only when it holds a retry later.
    std::optional<std::pair<dev_t, ino_t>> leftInTheWay;
    while (true) {
        // QLockFile reads whatever is in the lock's place, and would wait for a writer to a named pipe forever.
        if (const QString kind = LockJudgement::notAFile(lockPath); !kind.isEmpty()) {
            m_problem = QStringLiteral("the lock file %1 is a %2, not a file").arg(lockPath, kind);
            m_advice =
                QStringLiteral("Remove the %1 from the lock file's place, then start Quillmere again.").arg(kind);
            m_obstacle = Obstacle::lock;
            PrivateFiles::removeMadeFolders(made);
            return Outcome::unwritable;
        }
        std::optional<FolderTurn> turn(std::in_place, m_directory, deadline);
        if (m_lock->tryLock(0)) {
            turn.reset();
            // Checked under the lock, when no copy writes in the folder, and before anything in it is changed.
            if (storeNotAllowed()) {
                m_lock->unlock();
                return Outcome::unwritable;
            }
            // QLockFile makes it under the umask.
            PrivateFiles::narrowFile(m_lock->fileName());
            if (const int narrowed = PrivateFiles::tighten(m_directory))
                Log::daror(QStringLiteral("closed %1 entries of the data folder to other accounts").arg(narrowed));
            listen();
            return Outcome::primary;
        }
        turn.reset();
        // Only a lock another copy holds is worth waiting for; any other failure is the folder's.
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_problem = lockProblem();
            PrivateFiles::removeMadeFolders(made);
            return Outcome::unwritable;
        }
        if (const auto outcome = outcomeOf(notifyRunning(deadline)))
            return *outcome;
        turn.emplace(m_directory, deadline);
        // Another account's copy never answers here, and QLockFile would wait for a lock that nobody holds and that
        // this account cannot replace (another account's, or marked immutable).
        if (const std::optional<LockJudgement::Facts> facts = LockJudgement::gather(lockPath)) {
            const LockJudgement::Judgement judged = LockJudgement::judge(lockPath, *facts, ::geteuid());
            const std::pair<dev_t, ino_t> file(facts->device, facts->inode);
            const bool confirmed = judged.verdict != LockJudgement::Verdict::leftInTheWay || leftInTheWay == file;
            leftInTheWay.reset();
            if (judged.verdict != LockJudgement::Verdict::undecided && confirmed) {
                m_problem = judged.problem;
                m_advice = judged.advice;
                PrivateFiles::removeMadeFolders(made);
                // A lock held out of sight that another account owns is that account's copy's, most likely.
                if (judged.verdict == LockJudgement::Verdict::otherAccountsCopy ||
                    (judged.verdict == LockJudgement::Verdict::heldOutOfSight && facts->owner != ::geteuid())) {
                    m_obstacle = Obstacle::otherAccountsCopy;
                    return Outcome::otherAccount;
                }
                m_obstacle = Obstacle::lock;
                return Outcome::unwritable;
            }
            if (judged.verdict == LockJudgement::Verdict::leftInTheWay) {
                leftInTheWay = file;
                turn.reset();
                QThread::msleep(retryIntervalMs);
                continue;
            }
        }
        qint64 pid = 0;
        QString host;
        QString application;
        // No copy's details in it, and it never goes stale by itself: one cut short by a crash is nobody's, one that
        // a copy has just made is that copy's, which is waited for as any holder.
        if (!m_lock->getLockInfo(&pid, &host, &application)) {
            switch (LockJudgement::removeUnused(lockPath, &users)) {
            case LockJudgement::Replacement::removed:
                Log::daror(QStringLiteral("replaced %1, which named no running copy").arg(lockPath));
                continue;
            case LockJudgement::Replacement::gone:
                continue;
            case LockJudgement::Replacement::inUse:
                break;
            case LockJudgement::Replacement::failed:
                m_problem =
                    QStringLiteral("the lock file %1 names no running copy and cannot be replaced").arg(lockPath);
                return Outcome::unwritable;
            }
        } else {
            users.clear();
            if (pid > 0 && (host.isEmpty() || host == QSysInfo::machineHostName()))
                m_holder = pid_t(pid);
        }
        turn.reset();
        if (deadline.hasExpired())
            break;
        QThread::msleep(retryIntervalMs);
    }
    // A copy comes up within the grace; a program that is no copy and still has the lock file open (a backup, a
    // `tail -f`, an indexer) keeps every later start from it, and only the user can end that.
    if (!users.isEmpty() && std::none_of(users.cbegin(), users.cend(), LockJudgement::isCopy)) {
        const pid_t holder = users.first();
        QString name = LockJudgement::processName(holder);
        if (name.isEmpty())
            name = QStringLiteral("another program");
        m_problem = QStringLiteral("the lock file %1 names no running copy and is held open by %2 (pid %3)")
                        .arg(lockPath, name)
                        .arg(holder);
        m_advice = QStringLiteral("Close %1 (pid %2), or remove the lock file, then start Quillmere again.")
                       .arg(name)
                       .arg(holder);
        m_obstacle = Obstacle::lock;
        return Outcome::unwritable;
    }
    if (!users.isEmpty())
        Log::daror(QStringLiteral("%1 names no copy, but process %2 has it open").arg(lockPath).arg(users.first()));
    if (holderQuits) {
        Log::daror(
            QStringLiteral("the Quillmere that holds %1 is quitting and has not let go of it yet").arg(lockPath));
        describeQuitting(lockPath);
        return Outcome::quitting;
    }
    Log::daror(QStringLiteral("another Quillmere holds %1 but does not answer").arg(lockPath));
    describeUnanswering(lockPath, waited.elapsed());
    return Outcome::unreachable;
}

void SingleInstance::describeUnanswering(const QString& lockPath, qint64 waitedMs)
{
    const std::optional<Progress> holder = progressOf(m_holder);
    const char state = holder ? holder->state : 0;
    const QString copy =
        m_holder > 0 ? QStringLiteral("the Quillmere with pid %1").arg(m_holder) : QStringLiteral("another Quillmere");
    QString why = QStringLiteral("it may have stopped responding");
    QString advice = m_holder > 0 ? QStringLiteral("Quit the running Quillmere, or end it if it does not respond (kill "
                                                   "%1), then start Quillmere again.")
                                        .arg(m_holder)
                                  : QStringLiteral("Quit the running Quillmere, or end it if it does not respond, then "
                                                   "start Quillmere again.");
    // Told apart by what brings it back; only a process this start can see has a state.
    if (state == 'T') {
        why = QStringLiteral("it is stopped");
        advice =
            QStringLiteral("Let the running Quillmere go on (kill -CONT %1), or end it (kill -KILL %1), then start "
                           "Quillmere again.")
                .arg(m_holder);
    } else if (state == 't') {
        why = QStringLiteral("a debugger holds it");
        advice = QStringLiteral("Let the debugger go on or detach it from the running Quillmere (pid %1), or end it "
                                "(kill -KILL %1), then start Quillmere again.")
                     .arg(m_holder);
    }
    const qint64 seconds = std::max<qint64>((waitedMs + 500) / 1000, 1);
    m_problem = QStringLiteral("%1 holds the lock file %2 but has not answered in %3 %4; %5")
                    .arg(copy, lockPath)
                    .arg(seconds)
                    .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("seconds"), why);
    m_advice = advice;
    m_obstacle = Obstacle::unansweringCopy;
}

void SingleInstance::describeQuitting(const QString& lockPath)
{
    const QString copy =
        m_holder > 0 ? QStringLiteral("the Quillmere with pid %1").arg(m_holder) : QStringLiteral("another Quillmere");
    m_problem = QStringLiteral("%1 has begun to quit and still holds the lock file %2").arg(copy, lockPath);
    m_advice = m_holder > 0 ? QStringLiteral("Start Quillmere again once it has ended; if it does not end, end it "
                                             "(kill %1) first.")
                                  .arg(m_holder)
                            : QStringLiteral("Start Quillmere again once it has ended.");
    m_obstacle = Obstacle::quittingCopy;
}

bool SingleInstance::storeNotAllowed()
{
    QString cause;
    const QString entry = PrivateFiles::findNotAllowed(m_directory, &cause);
    if (entry.isEmpty())
        return false;
    const bool folder = QFileInfo(entry).isDir();
    m_problem = QStringLiteral("%1 cannot be %2 by this account (%3)")
                    .arg(entry, folder ? QStringLiteral("read or written") : QStringLiteral("read"), cause);
    m_advice = cause.startsWith(QLatin1String("it belongs to"))
                   ? QStringLiteral("A start as another account (such as with sudo) leaves its files to that account. "
                                    "Make this account the owner of the data folder's files again (sudo chown -R %1 "
                                    "%2), then start Quillmere again.")
                         .arg(PrivateFiles::accountName(::geteuid()), m_directory)
                   : QStringLiteral("Make it readable and writable by this account (chmod u+rw%1 %2), then start "
                                    "Quillmere again.")
                         .arg(folder ? QStringLiteral("x") : QString(), entry);
    m_obstacle = Obstacle::storeNotAllowed;
    return true;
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

SingleInstance::Answer SingleInstance::notifyRunning(const QDeadlineTimer& deadline)
{
    if (m_socket.isEmpty())
        return Answer::none;
    // The folder is this user's alone, so only root can have put another account's socket there; a request never goes
    // to another account.
    struct stat st = {};
    if (::lstat(QFile::encodeName(m_socket).constData(), &st) != 0)
        return Answer::none;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        if (!m_foreignSocketLogged)
            Log::daror(QStringLiteral("%1 is not a socket of this account's; no request is sent to it").arg(m_socket));
        m_foreignSocketLogged = true;
        return Answer::none;
    }
    struct sockaddr_un address = {};
    if (!socketAddress(m_socket, &address))
        return Answer::none;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Answer::none;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A copy that has begun to quit keeps the name and refuses; a full backlog is tried again.
        return errno == ECONNREFUSED ? Answer::quitting : Answer::none;
    }
    if (::send(fd, showRequest.constData(), size_t(showRequest.size()), MSG_NOSIGNAL) != showRequest.size())
        return Answer::quitting;
    // Only an answer says that the buddy was shown: a request written into the queue of a copy that quits meanwhile
    // is never read.
    QDeadlineTimer answerBy = std::max(deadline, QDeadlineTimer(answerTimeoutMs));
    // The copy that listens: 0 when this system does not show it.
    struct ucred listener = {};
    socklen_t length = sizeof listener;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &length) != 0)
        listener.pid = 0;
    if (listener.pid > 0)
        m_holder = listener.pid;
    // A copy that is up and does not answer is hung, not coming up.
    const bool up = listenerStartedUp();
    std::optional<Progress> seen = progressOf(listener.pid);
    bool read = false;
    QByteArray answer;
    while (true) {
        struct pollfd readable = {fd, POLLIN, 0};
        const int slice = int(std::clamp<qint64>(answerBy.remainingTime(), 0, retryIntervalMs));
        const int ready = ::poll(&readable, 1, slice);
        if (ready < 0 && errno != EINTR)
            return Answer::none;
        if (ready > 0) {
            char buffer[16];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return Answer::quitting;
            if (got > 0)
                answer.append(buffer, got);
            if (answer.contains('\n') || answer.size() > 64)
                return answer == shownAnswer ? Answer::shown : Answer::taken;
        }
        // An older build reads the request, shows the buddy and never answers. The request's bytes stay queued to us
        // until the other side reads them.
        int unread = 0;
        if (!read && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0) {
            read = true;
            answerBy = QDeadlineTimer(takenAnswerTimeoutMs);
        }
        if (!answerBy.hasExpired())
            continue;
        // A copy still coming up has not read the request yet: it is waited for while its main thread moves on, as
        // long as it is young enough to be coming up.
        if (!read && !up && seen) {
            const std::optional<Progress> now = progressOf(listener.pid);
            if (now && now->startedAt == seen->startedAt && now->ageMs < m_longestStartUpMs &&
                (now->busy() || now->ticks != seen->ticks)) {
                seen = now;
                answerBy = QDeadlineTimer(progressWindowMs);
                continue;
            }
        }
        return read ? Answer::taken : Answer::silent;
    }
}

QString SingleInstance::startedUpMarker(const QString& dataDirectory)
{
    return markerFor(serverName(dataDirectory));
}

bool SingleInstance::listenerStartedUp() const
{
    // Made after the socket it stands for: one left by a crashed copy is older than the socket of the copy that runs.
    const auto socket = changedAt(QFile::encodeName(m_socket), S_IFSOCK);
    const auto marker = changedAt(QFile::encodeName(markerFor(m_socket)), S_IFREG);
    return socket && marker && *marker >= *socket;
}

void SingleInstance::markStartedUp()
{
    if (!m_server || !m_server->isListening() || m_startedUpFile)
        return;
    const QByteArray marker = QFile::encodeName(markerFor(m_socket));
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log::daror(QStringLiteral("could not mark this copy as up for later launches: %1 cannot be made: %2")
                       .arg(markerFor(m_socket), qt_error_string(errno)));
        return;
    }
    struct stat made = {};
    // Its time is now, even when an old one was opened.
    if (::futimens(fd, nullptr) == 0 && ::fstat(fd, &made) == 0)
        m_startedUpFile = std::pair<ino_t, dev_t>(made.st_ino, made.st_dev);
    ::close(fd);
}

void SingleInstance::listen()
{
    // Why not is logged already.
    if (m_socket.isEmpty())
        return;
    // We hold the lock, so a socket of that name, and its mark, are leftovers of a crashed copy.
    ::unlink(QFile::encodeName(markerFor(m_socket)).constData());
    QLocalServer::removeServer(m_socket);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socket)) {
        Log::daror(QStringLiteral("could not listen for later launches: %1").arg(m_server->errorString()));
        return;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine() && socket->bytesAvailable() < 64)
                    return;
                const QByteArray line = socket->readLine(64);
                if (line != showRequest) {
                    socket->abort();
                    return;
                }
                if (onShowRequested)
                    onShowRequested();
                socket->write(shownAnswer);
                socket->flush();
            });
        }
    });
    // A quit stops taking launches as it begins, before the windows close and the teardown, which can take a while:
    // a launch meanwhile waits for the lock instead of being told the buddy was shown.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && application->thread() == thread()) {
        application->installEventFilter(this);
        connect(application, &QCoreApplication::aboutToQuit, this, &SingleInstance::stopListening);
    }
}

bool SingleInstance::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance())
        stopListening();
    return QObject::eventFilter(watched, event);
}

void SingleInstance::stopListening()
{
    if (!m_server || !m_server->isListening())
        return;
    // Launches waiting for an answer find their connection closed; those still queued are dropped with the server.
    const QList<QLocalSocket*> connected = m_server->findChildren<QLocalSocket*>();
    for (QLocalSocket* socket : connected)
        socket->abort();
    m_server->close();
    // The name is kept, refusing connections, so that a later launch can tell a copy that quits from one that is
    // still coming up and has not listened yet.
    struct sockaddr_un address = {};
    if (!socketAddress(m_socket, &address))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    struct stat named = {};
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::lstat(address.sun_path, &named) != 0) {
        ::close(fd);
        return;
    }
    m_closedSocket = fd;
    m_closedSocketFile = {named.st_ino, named.st_dev};
}
