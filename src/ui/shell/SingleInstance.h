#pragma once

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <sys/types.h>

// Keeps Quillmere to one running copy per data folder. The first copy holds a lock file in the data folder and
// listens on a local socket; a later copy finds the lock taken, asks the first to show the buddy and gives up once the
// first answers that it has. A copy stops taking requests as its quit begins, so a later copy waits for its lock.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        primary,
        // Another copy runs and answered that it has shown the buddy.
        forwarded,
        // Another copy took the request to show the buddy and did not answer (an older build, which never does).
        asked,
        // Another copy holds the lock but did not answer; problem() says which and advice() what to do.
        unreachable,
        // Another copy holds the lock and has begun to quit, and had not let go of the lock when the grace ran out;
        // problem() and advice() say so.
        quitting,
        // The data folder cannot be made, written or read; problem() says why and obstacle() what is in the way.
        unwritable,
        // A copy run by another account holds the lock; problem() says whose.
        otherAccount
    };

    // What keeps a start from its data folder.
    enum class Obstacle
    {
        // The folder cannot be made or written.
        folder,
        // Something in the lock file's place, or a lock file that no copy holds and that cannot be replaced.
        lock,
        // A copy run by another account.
        otherAccountsCopy,
        // A store, or a folder of ours, that this account cannot read (one another account rewrote).
        storeNotAllowed,
        // A copy of this account's that holds the lock and does not answer (hung, stopped or held by a debugger).
        unansweringCopy,
        // A copy of this account's that has begun to quit and still holds the lock.
        quittingCopy
    };

    explicit SingleInstance(const QString& dataDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // How long a later copy keeps trying while the holder of the lock is still coming up (it takes the lock a moment
    // before it listens) or quitting, before it reports it as not answering or still quitting.
    static constexpr int defaultStartupGraceMs = 5000;
    // How long after its own start a copy that listens but does not answer yet may still be coming up. It is waited
    // for past the grace while its main thread works, until it is this old: one older than that is hung.
    static constexpr int defaultLongestStartUpMs = 120000;

    // Wakes a running copy if there is one, whatever state its data folder is in by now. Otherwise makes the data
    // folder (this user's only) and checks that it can be written, then takes the lock or, failing that, wakes the
    // copy that holds it; while neither works (a copy still coming up, or quitting: it no longer takes requests but
    // holds the lock until its teardown ends), retries for the grace time. A copy is woken only when it answers that
    // it has shown the buddy; one that listens but is still busy coming up is waited for past the grace while its main
    // thread works. Starts that find the lock taken look at it in turns. A lock file that names no copy is replaced
    // unless a process has it open or locked (a copy that has just made it), which is waited for as any holder. A
    // lock that cannot be made or written, that names no copy and cannot be replaced, that is not a file, or that
    // another program still holds open when the grace runs out makes the folder unwritable, and the folders made for
    // it are taken away again, and so does a lock file that no process holds and that this account cannot replace
    // (another account's, or marked immutable). A lock that a copy of another account holds is that copy's, running on
    // this folder, whose socket this account cannot reach; it is said at once, and so is one that this account cannot
    // replace and that may be held from outside this start's process namespace (a sandbox's). The copy that takes the
    // lock checks that it can read every store in the folder (another account may have rewritten them), and otherwise
    // lets go of it again with the folder unchanged; it closes the lock file and the data folder it finds open to
    // other accounts.
    Outcome acquire();
    // Why the data folder cannot be used, after acquire() gave unwritable, otherAccount, unreachable or quitting.
    QString problem() const { return m_problem; }
    // What the user can do about problem(), as one sentence.
    QString advice() const { return m_advice; }
    Obstacle obstacle() const { return m_obstacle; }
    void setStartupGrace(int milliseconds) { m_startupGraceMs = milliseconds; }
    void setLongestStartUp(int milliseconds) { m_longestStartUpMs = milliseconds; }
    // Called in the primary copy once its launch is done and its loop reads requests: a later start that finds it up
    // and not answering then knows it is not coming up, and says so once the grace is spent.
    void markStartedUp();
    // Called in the primary copy when a later copy asks to show the buddy.
    std::function<void()> onShowRequested;

    // The path of the socket for a data folder: one per folder in $XDG_RUNTIME_DIR, or in a folder of the user's own
    // in the temporary folder when that is unset or not this user's alone. Only this user can make an entry in
    // either, so no other account can take the name first, and two users or two test folders never meet.
    static QString serverName(const QString& dataDirectory);
    // The file beside the socket that says the copy listening there has come up (markStartedUp()).
    static QString startedUpMarker(const QString& dataDirectory);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Answer
    {
        // Nobody listens.
        none,
        shown,
        // Took the request and said nothing.
        taken,
        // Did not take the request.
        silent,
        // Stopped taking requests, or closed the connection without an answer: it is going away.
        quitting
    };

    // Why the lock could not be taken, when no other copy holds it.
    QString lockProblem() const;
    // Makes the socket's folder when it is missing; m_socket stays empty, with the reason logged, when the folder is
    // not this user's alone.
    void findSocket();
    // Asks the running copy to show the buddy and waits for its answer, until the deadline at most, or past it while a
    // copy that has not come up yet works on.
    Answer notifyRunning(const QDeadlineTimer& deadline);
    // Whether the copy that listens on the socket has marked itself as up.
    bool listenerStartedUp() const;
    // Sets the problem and the advice for a copy that holds the lock and does not answer, or that is quitting.
    void describeUnanswering(const QString& lockPath, qint64 waitedMs);
    void describeQuitting(const QString& lockPath);
    // Whether a store or a folder of ours in the data folder cannot be read by this account; sets the problem and the
    // advice then.
    bool storeNotAllowed();
    void listen();
    void stopListening();

    QString m_directory;
    QString m_problem;
    QString m_advice;
    Obstacle m_obstacle = Obstacle::folder;
    QString m_socket;
    bool m_foreignSocketLogged = false;
    int m_startupGraceMs = defaultStartupGraceMs;
    int m_longestStartUpMs = defaultLongestStartUpMs;
    // The running copy last reached or seen holding the lock; 0 when unknown.
    pid_t m_holder = 0;
    // The marker file made by markStartedUp(), by its inode and device.
    std::optional<std::pair<ino_t, dev_t>> m_startedUpFile;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    // Keeps the socket's name, taking no connection, from the start of a quit until the lock is let go.
    int m_closedSocket = -1;
    // Its file's inode and device.
    std::pair<ino_t, dev_t> m_closedSocketFile;
};
