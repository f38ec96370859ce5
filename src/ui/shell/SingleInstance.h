#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Keeps Quillmere to one running copy per data folder. The first copy holds a lock file in the data folder and
// listens on a local socket; a later copy finds the lock taken, asks the first to show the buddy and gives up.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome
    {
        primary,
        // Another copy runs and was told to show the buddy.
        forwarded,
        // Another copy holds the lock but did not answer.
        unreachable,
        // The data folder cannot be made or written; problem() says why.
        unwritable
    };

    explicit SingleInstance(const QString& dataDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // How long a later copy keeps trying while the holder of the lock is still coming up (it takes the lock a moment
    // before it listens) before it reports it as not answering.
    static constexpr int defaultStartupGraceMs = 5000;

    // Wakes a running copy if there is one, whatever state its data folder is in by now. Otherwise makes the data
    // folder (this user's only) and checks that it can be written, then takes the lock or, failing that, wakes the
    // copy that holds it; while neither works, retries for the grace time. A lock file that names no copy is replaced
    // unless a process has it open or locked (a copy that has just made it), which is waited for as any holder. A
    // lock that cannot be made or written, that names no copy and cannot be replaced, that is not a file, or that
    // another program still holds open when the grace runs out makes the folder unwritable, and the folders made for
    // it are taken away again. The copy that takes the lock closes the lock file and the data folder it finds open to
    // other accounts.
    Outcome acquire();
    // Why the data folder cannot be written, after acquire() gave unwritable.
    QString problem() const { return m_problem; }
    // What the user can do about problem(), as one sentence.
    QString advice() const { return m_advice; }
    // Whether problem() is something in the lock file's place rather than a folder that cannot be written.
    bool lockInTheWay() const { return m_lockInTheWay; }
    void setStartupGrace(int milliseconds) { m_startupGraceMs = milliseconds; }
    // Called in the primary copy when a later copy asks to show the buddy.
    std::function<void()> onShowRequested;

    // The path of the socket for a data folder: one per folder in $XDG_RUNTIME_DIR, or in a folder of the user's own
    // in the temporary folder when that is unset or not this user's alone. Only this user can make an entry in
    // either, so no other account can take the name first, and two users or two test folders never meet.
    static QString serverName(const QString& dataDirectory);

private:
    // Why the lock could not be taken, when no other copy holds it.
    QString lockProblem() const;
    // Makes the socket's folder when it is missing; m_socket stays empty, with the reason logged, when the folder is
    // not this user's alone.
    void findSocket();
    bool notifyRunning();
    void listen();

    QString m_directory;
    QString m_problem;
    QString m_advice;
    bool m_lockInTheWay = false;
    QString m_socket;
    bool m_foreignSocketLogged = false;
    int m_startupGraceMs = defaultStartupGraceMs;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
