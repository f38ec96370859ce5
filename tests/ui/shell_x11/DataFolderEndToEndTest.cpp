#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/X11Display.h"
#include "shell/SingleInstance.h"
#include "support/FileModes.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/FullDisk.h"
#include "support/HungCopy.h"
#include "support/LaunchedApp.h"
#include "support/OtherAccount.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "support/X11EndToEndTest.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"
#include "support/X11Properties.h"

namespace {

// Every entry below the folder with its content (empty for a folder), relative names first.
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        contents.insert(QDir(folder).relativeFilePath(path),
                        it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return contents;
}

// The usual umask for the program started in the test, so that what is private is so by the program's doing.
class UsualUmask
{
public:
    UsualUmask() : m_old(::umask(022)) {}
    ~UsualUmask() { ::umask(m_old); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t m_old;
};

class DataFolderEndToEnd : public X11EndToEndTest
{
};

uid_t ownerOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Whether the process has the file open.
bool hasOpen(qint64 pid, const QString& path)
{
    QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList fds = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(fds.cbegin(), fds.cend(),
                       [&](const QString& fd) { return QFile::symLinkTarget(descriptors.filePath(fd)) == path; });
}

// The data folder read-only for everyone, root included: a tmpfs holding the user's data, remounted read-only. Without
// root, a folder without write permission. Taken away when the object goes.
class ReadOnlyDataFolder
{
public:
    ReadOnlyDataFolder(const QString& folder, const QMap<QString, QByteArray>& files)
        : m_folder(folder), m_path(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        if (::geteuid() == 0) {
            if (::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
                return;
            m_mounted = true;
        }
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile file(QDir(folder).filePath(it.key()));
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return;
        }
        m_ready = m_mounted ? ::mount(nullptr, m_path.constData(), nullptr,
                                      MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0
                            : ::chmod(m_path.constData(), 0555) == 0;
    }
    ~ReadOnlyDataFolder()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
        else
            ::chmod(m_path.constData(), 0700);
    }
    bool ready() const { return m_ready; }
    // What the system says when a file is created in it.
    QString cause() const
    {
        return m_mounted ? QStringLiteral("Read-only file system") : QStringLiteral("Permission denied");
    }

private:
    QString m_folder;
    QByteArray m_path;
    bool m_mounted = false;
    bool m_ready = false;
};

} // namespace

// A data folder the program cannot write is named with the cause on screen and in the log, the program ends at once
// with its own status, and the folder keeps what it held.
TEST_F(DataFolderEndToEnd, AFolderThatCannotBeWrittenIsNamedOnScreenAndLeftAsItWas)
{
    enum class Kind
    {
        fileInTheWay,
        readOnly,
        // No block left, inodes still free: an empty file or a folder can be made, nothing can be written.
        fullDisk,
        pipeForTheLock,
        // A lock file that names no copy, held open by a program that never locks it.
        heldOpen,
    };
    struct Case
    {
        const char* name;
        Kind kind;
        bool folderThere;
    };
    const QMap<QString, QByteArray> userData{{"chat.json", R"({"messages": []})"},
                                             {"settings.json", R"({"companionName": "Tobbin"})"}};
    // Last, as a full disk cannot be had without root.
    for (const Case& c :
         {Case{"a file where the folder above it should be", Kind::fileInTheWay, false},
          Case{"a named pipe in the lock file's place", Kind::pipeForTheLock, true},
          Case{"a lock file that tail -f holds open", Kind::heldOpen, true}, Case{"read-only", Kind::readOnly, true},
          Case{"a full disk, at a first start", Kind::fullDisk, false},
          Case{"a full disk, with the data folder there", Kind::fullDisk, true}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const QString dataDir = home.file("data/TobbinDaror");
        QString cause = QStringLiteral("Not a directory");
        std::unique_ptr<ReadOnlyDataFolder> readOnly;
        std::unique_ptr<FullDisk> fullDisk;
        QProcess holder;
        if (c.kind == Kind::readOnly) {
            readOnly = std::make_unique<ReadOnlyDataFolder>(dataDir, userData);
            if (!readOnly->ready())
                GTEST_SKIP() << "the data folder could not be made read-only";
            cause = readOnly->cause();
        } else if (c.kind == Kind::fullDisk) {
            QMap<QString, QByteArray> files;
            for (auto it = userData.cbegin(); c.folderThere && it != userData.cend(); ++it)
                files.insert("TobbinDaror/" + it.key(), it.value());
            fullDisk = std::make_unique<FullDisk>(home.file("data"), files);
            if (!fullDisk->ready())
                GTEST_SKIP() << "a full tmpfs needs root";
            cause = QStringLiteral("No space left on device");
        } else if (c.kind == Kind::pipeForTheLock) {
            for (auto it = userData.cbegin(); it != userData.cend(); ++it)
                home.write("data/TobbinDaror/" + it.key(), it.value());
            ASSERT_EQ(::mkfifo(QFile::encodeName(dataDir + "/quillmere.lock").constData(), 0600), 0);
            cause = QStringLiteral("the lock file %1/quillmere.lock is a named pipe").arg(dataDir);
        } else if (c.kind == Kind::heldOpen) {
            for (auto it = userData.cbegin(); it != userData.cend(); ++it)
                home.write("data/TobbinDaror/" + it.key(), it.value());
            home.write("data/TobbinDaror/quillmere.lock", "");
            holder.start(QStringLiteral("tail"), {QStringLiteral("-f"), dataDir + "/quillmere.lock"});
            ASSERT_TRUE(holder.waitForStarted());
            ASSERT_TRUE(waitUntil([&] { return hasOpen(holder.processId(), dataDir + "/quillmere.lock"); }));
            cause = QStringLiteral(
                        "the lock file %1/quillmere.lock names no running copy and is held open by tail (pid %2)")
                        .arg(dataDir)
                        .arg(holder.processId());
        } else {
            home.write("data", "not a folder");
        }
        QProcessEnvironment environment = appEnvironment(displayName, server, home);
        environment.remove("QUILLMERE_QUIET_LOG");
        const QMap<QString, QByteArray> before = contentsOf(home.path());

        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(QUILLMERE_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        const X11Input::WindowId dialog = input->waitForWindow(QStringLiteral("Quillmere Cannot Start"), 60000);
        ASSERT_NE(dialog, 0u) << app.readAllStandardError().toStdString();
        EXPECT_EQ(input->display().windowPid(dialog), app.processId());
        EXPECT_EQ(app.state(), QProcess::Running);
        // Dismissed as a person does, with the dialog's one button, once it has the keyboard.
        ASSERT_TRUE(waitUntil([&] { return hasFocus(input->display(), dialog); }, 30000));
        ASSERT_TRUE(input->keyDown(X11Input::Return));
        ASSERT_TRUE(input->keyUp(X11Input::Return));
        ASSERT_TRUE(app.waitForFinished(30000)) << app.readAllStandardError().toStdString();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 3);

        const QString log = QString::fromUtf8(app.readAllStandardError());
        const bool lockInTheWay = c.kind == Kind::pipeForTheLock || c.kind == Kind::heldOpen;
        EXPECT_TRUE(log.contains(
            QStringLiteral("daror: the data folder %1 %2 (")
                .arg(dataDir, lockInTheWay ? QStringLiteral("cannot be used") : QStringLiteral("is not writable"))))
            << log.toStdString();
        EXPECT_TRUE(log.contains(cause)) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("does not answer"))) << log.toStdString();
        EXPECT_EQ(contentsOf(home.path()), before);
        holder.kill();
        holder.waitForFinished();
    }
}

// The disk under the data folder fills while the program runs: starting it again brings the running buddy forward and
// ends as a second start does, instead of saying the folder cannot be written.
TEST_F(DataFolderEndToEnd, ASecondStartBringsTheRunningCopyForwardAfterItsDiskFills)
{
    TempDir home;
    const QString dataDir = home.file("data/TobbinDaror");
    FullDisk disk(home.file("data"), {}, false);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs needs root";
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(app.start(displayName, server, home));
    ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), app.pid()) != 0; }, 60000));
    // The start-up task has written the day's session.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataDir + "/sessions.json"); }, 60000));
    ASSERT_TRUE(disk.fill());

    QProcessEnvironment environment = appEnvironment(displayName, server, home);
    environment.remove("QUILLMERE_QUIET_LOG");
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString log = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("already running; showed its buddy"))) << log.toStdString();
    EXPECT_NE(buddyWindowOf(input->display(), app.pid()), 0u);
}

// Copies started together over a lock file that a crash left naming no copy (empty, zero-filled, garbage, or naming a
// process gone): one runs and shows its buddy, and each of the others brings it forward and ends as a second start
// does, though the one that runs answers only once its start-up is done.
TEST_F(DataFolderEndToEnd, CopiesStartedTogetherOverALeftLockLeaveOneRunning)
{
    const struct
    {
        const char* name;
        QByteArray lock;
    } cases[] = {
        {"an empty lock file", ""},
        // As a crash can leave it on the disk.
        {"a zero-filled lock file", QByteArray(16, '\0')},
        {"a lock file of garbage", "\x7f\x01\xffnot a lock\n"},
        {"the lock of a crashed copy", "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        home.write("data/TobbinDaror/quillmere.lock", c.lock);
        QProcessEnvironment environment = appEnvironment(displayName, server, home);
        environment.remove("QUILLMERE_QUIET_LOG");
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int i = 0; i < 3; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            copies.back()->setProcessEnvironment(environment);
            copies.back()->start(QStringLiteral(QUILLMERE_BINARY), {});
        }
        const auto ended = [&] {
            return std::count_if(copies.begin(), copies.end(),
                                 [](const auto& copy) { return copy->state() == QProcess::NotRunning; });
        };
        const auto stopAll = qScopeGuard([&] {
            for (const auto& copy : copies) {
                copy->kill();
                copy->waitForFinished();
            }
        });
        // Three starts on a loaded machine: the one that runs may take a while to come up, and the others wait for it.
        if (!waitUntil([&] { return ended() == 2; }, 180000)) {
            for (const auto& copy : copies)
                ADD_FAILURE() << (copy->state() == QProcess::NotRunning ? "ended: " : "running: ")
                              << copy->readAllStandardError().toStdString();
            return;
        }
        QProcess* running = nullptr;
        for (const auto& copy : copies) {
            if (copy->state() != QProcess::NotRunning) {
                running = copy.get();
                continue;
            }
            const QString log = QString::fromUtf8(copy->readAllStandardError());
            EXPECT_EQ(copy->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(copy->exitCode(), 0) << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("already running; showed its buddy"))) << log.toStdString();
        }
        ASSERT_NE(running, nullptr);
        EXPECT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), running->processId()) != 0; }, 60000));
        running->terminate();
        ASSERT_TRUE(running->waitForFinished(30000));
        EXPECT_EQ(running->exitCode(), 0);
    }
}

// What the program makes and writes in the data folder is the user's alone under the usual umask, and a data folder
// found open to other accounts is closed at the next start, except for what the user keeps there.
TEST_F(DataFolderEndToEnd, TheDataFolderIsReadableByTheUserAlone)
{
    const UsualUmask umask;
    TempDir home;
    const QString dataDir = home.file("data/TobbinDaror");
    LaunchedApp app{QStringLiteral(QUILLMERE_BINARY)};
    const auto runOnce = [&] {
        ASSERT_TRUE(app.start(displayName, server, home));
        ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), app.pid()) != 0; }, 60000));
        // The start-up task has written the day's session.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataDir + "/sessions.json"); }, 60000));
        EXPECT_EQ(modeOf(dataDir + "/quillmere.lock"), mode_t(0600));
        app.quit();
    };
    const QStringList userEntries{QStringLiteral("notes.txt"), QStringLiteral("mine")};
    const auto expectPrivate = [&] {
        int files = 0;
        QDirIterator it(dataDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QDir(dataDir).relativeFilePath(path);
            if (userEntries.contains(name.section(QLatin1Char('/'), 0, 0)))
                continue;
            const bool folder = it.fileInfo().isDir();
            files += folder ? 0 : 1;
            EXPECT_EQ(modeOf(path), folder ? mode_t(0700) : mode_t(0600)) << name.toStdString();
        }
        EXPECT_EQ(modeOf(dataDir), mode_t(0700));
        EXPECT_GE(files, 3);
    };

    runOnce();
    expectPrivate();

    // As an older version or another tool left it: everything open to others, and the user's own files beside it.
    QDirIterator it(dataDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ::chmod(QFile::encodeName(path).constData(), it.fileInfo().isDir() ? 0755 : 0644);
    }
    ::chmod(QFile::encodeName(dataDir).constData(), 0755);
    home.write("data/TobbinDaror/notes.txt", "the user's own");
    home.write("data/TobbinDaror/mine/letter.json", "the user's own");
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("mine/letter.json")})
        ::chmod(QFile::encodeName(dataDir + "/" + name).constData(), 0644);
    ::chmod(QFile::encodeName(dataDir + "/mine").constData(), 0755);

    runOnce();
    expectPrivate();
    EXPECT_EQ(modeOf(dataDir + "/notes.txt"), mode_t(0644));
    EXPECT_EQ(modeOf(dataDir + "/mine"), mode_t(0755));
    EXPECT_EQ(modeOf(dataDir + "/mine/letter.json"), mode_t(0644));
}

namespace {

// Whether a connection is queued for, or made to, a socket that the process listens on in the folder. Each
// connection has an entry of its own in /proc/net/unix with the address the listener was bound to (which Qt binds in a
// folder of its own and then renames into place), beside the listener's entry, which is flagged as accepting.
bool hasConnectionToListenerOf(qint64 pid, const QString& folder)
{
    QSet<QByteArray> sockets;
    QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // "socket:[inode]", which QFile::symLinkTarget() takes for a path.
        char target[64] = {};
        const QByteArray path = QFile::encodeName(descriptors.filePath(fd));
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        if (length > 9 && QByteArray(target, int(length)).startsWith("socket:["))
            sockets.insert(QByteArray(target + 8, int(length) - 9));
    }
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    QList<QList<QByteArray>> entries;
    for (const QByteArray& line : table.readAll().split('\n'))
        entries.append(line.simplified().split(' '));
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    for (const QList<QByteArray>& listener : entries) {
        if (listener.size() < 8 || listener[3] != "00010000" || !sockets.contains(listener[6]) ||
            !listener[7].startsWith(prefix))
            continue;
        if (std::any_of(entries.cbegin(), entries.cend(), [&](const QList<QByteArray>& entry) {
                return entry.size() >= 8 && entry[3] != "00010000" && entry[7] == listener[7];
            }))
            return true;
    }
    return false;
}

} // namespace

// A running copy that does not answer: one that came up and hangs (its main thread spinning), and the program stopped
// (SIGSTOP, as a debugger holds it) once it is up. A second start says so on screen within 15 s, with the copy's pid
// and what to do, ends with its status once the dialog is dismissed, and changes nothing in the data folder.
TEST_F(DataFolderEndToEnd, ASecondStartSaysOnScreenThatTheRunningCopyDoesNotAnswer)
{
    const struct
    {
        const char* name;
        bool stopped;
        const char* why;
    } cases[] = {
        {"a hung copy", false, "it may have stopped responding"},
        {"a stopped copy", true, "it is stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const QString dataDir = home.file("data/TobbinDaror");
        LaunchedApp program{QStringLiteral(QUILLMERE_BINARY)};
        std::unique_ptr<HungCopy> hung;
        pid_t pid = 0;
        if (c.stopped) {
            ASSERT_TRUE(program.start(displayName, server, home));
            ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), program.pid()) != 0; }, 60000));
            // Its launch is done and it has said so to later starts.
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(SingleInstance::startedUpMarker(dataDir)); }, 60000));
            pid = pid_t(program.pid());
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        } else {
            hung = std::make_unique<HungCopy>(dataDir);
            pid = hung->pid();
            ASSERT_GT(pid, 0);
        }
        const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        QProcessEnvironment environment = appEnvironment(displayName, server, home);
        environment.remove("QUILLMERE_QUIET_LOG");
        const QMap<QString, QByteArray> before = contentsOf(home.path());
        QProcess second;
        second.setProcessEnvironment(environment);
        QElapsedTimer elapsed;
        elapsed.start();
        second.start(QStringLiteral(QUILLMERE_BINARY), {});
        ASSERT_TRUE(second.waitForStarted());
        const auto stop = qScopeGuard([&] {
            second.kill();
            second.waitForFinished();
        });
        const X11Input::WindowId dialog = input->waitForWindow(QStringLiteral("Quillmere Cannot Start"), 15000);
        ASSERT_NE(dialog, 0u) << second.readAllStandardError().toStdString();
        EXPECT_LT(elapsed.elapsed(), 15000);
        EXPECT_EQ(input->display().windowPid(dialog), second.processId());
        ASSERT_TRUE(waitUntil([&] { return hasFocus(input->display(), dialog); }, 30000));
        ASSERT_TRUE(input->keyDown(X11Input::Return));
        ASSERT_TRUE(input->keyUp(X11Input::Return));
        ASSERT_TRUE(second.waitForFinished(30000)) << second.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 1);
        const QString log = QString::fromUtf8(second.readAllStandardError());
        // The advice, shown in the dialog, follows from the problem; SingleInstanceTest reads it.
        EXPECT_TRUE(log.contains(QStringLiteral("daror: the data folder %1 is in use by a Quillmere that does not "
                                                "answer (the Quillmere with pid %2 holds the lock file "
                                                "%1/quillmere.lock but has not answered in ")
                                     .arg(dataDir)
                                     .arg(pid)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("; %1)").arg(QLatin1String(c.why)))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("showed its buddy"))) << log.toStdString();
        EXPECT_EQ(contentsOf(home.path()), before);
        if (c.stopped) {
            ::kill(pid, SIGCONT);
            program.quit();
            EXPECT_FALSE(QFile::exists(SingleInstance::startedUpMarker(dataDir)));
        }
    }
}

// A launch made while the running copy quits is not lost. The quit and the launch arrive together: the copy is
// stopped (SIGSTOP) with the quit pending until the launch's request is queued, and stays stopped for two seconds, as a
// slow teardown does. The launch waits for the copy to end and then runs in its place, never saying it showed the
// buddy.
TEST_F(DataFolderEndToEnd, ALaunchDuringASlowQuitRunsOnceTheQuitEnds)
{
    TempDir home;
    const QString dataDir = home.file("data/TobbinDaror");
    LaunchedApp first{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(first.start(displayName, server, home));
    ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), first.pid()) != 0; }, 60000));
    const pid_t pid = pid_t(first.pid());
    const auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    QProcessEnvironment environment = appEnvironment(displayName, server, home);
    environment.remove("QUILLMERE_QUIET_LOG");
    QProcess launch;
    launch.setProcessEnvironment(environment);
    launch.start(QStringLiteral(QUILLMERE_BINARY), {});
    ASSERT_TRUE(launch.waitForStarted());
    const QString folder = QFileInfo(SingleInstance::serverName(dataDir)).path();
    ASSERT_TRUE(waitUntil(
        [&] { return hasConnectionToListenerOf(pid, folder) || launch.state() == QProcess::NotRunning; }, 60000));
    // The teardown's two seconds.
    waitUntil([&] { return launch.state() == QProcess::NotRunning; }, 2000);
    ASSERT_EQ(launch.state(), QProcess::Running) << launch.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    first.quit();
    EXPECT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), launch.processId()) != 0; }, 60000))
        << launch.readAllStandardError().toStdString();
    EXPECT_EQ(launch.state(), QProcess::Running);
    launch.terminate();
    ASSERT_TRUE(launch.waitForFinished(30000));
    EXPECT_EQ(launch.exitCode(), 0);
    const QString log = QString::fromUtf8(launch.readAllStandardError());
    EXPECT_FALSE(log.contains(QStringLiteral("showed its buddy"))) << log.toStdString();
}

// A lock file that a start under sudo left behind (root's, naming a crashed copy) cannot be replaced by the user's
// account: the program names it on screen with what to do, ends with the data folder's status, and leaves it as it is.
// Run as `nobody`, as root can write any file.
TEST_F(DataFolderEndToEnd, ALeftLockFileTheUserCannotWriteIsNamedOnScreen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's lock file needs root";
    QString unreachable;
    const QString program = OtherAccount::reachableProgram(QStringLiteral(QUILLMERE_BINARY), &unreachable);
    if (program.isEmpty())
        GTEST_SKIP() << unreachable.toStdString();
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    TempDir home;
    TempDir runtime;
    const QString dataDir = home.file("data/TobbinDaror");
    home.write("data/TobbinDaror/chat.json", R"({"messages": []})");
    const QByteArray lock = "999999999\nquillmere\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    home.write("data/TobbinDaror/quillmere.lock", lock);
    ASSERT_EQ(::chmod(QFile::encodeName(dataDir + "/quillmere.lock").constData(), 0644), 0);
    QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList entries{home.path(), runtime.path()};
    while (it.hasNext())
        entries << it.next();
    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String("quillmere.lock"))) {
            ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), uid, gid), 0);
        }
    }
    QProcessEnvironment environment = appEnvironment(displayName, server, home);
    environment.remove("QUILLMERE_QUIET_LOG");
    const QMap<QString, QByteArray> before = contentsOf(home.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("TMPDIR", runtime.path());
    environment.insert("HOME", home.path());
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setChildProcessModifier([uid, gid] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted());
    const X11Input::WindowId dialog = input->waitForWindow(QStringLiteral("Quillmere Cannot Start"), 60000);
    ASSERT_NE(dialog, 0u) << app.readAllStandardError().toStdString();
    EXPECT_EQ(input->display().windowPid(dialog), app.processId());
    ASSERT_TRUE(waitUntil([&] { return hasFocus(input->display(), dialog); }, 30000));
    ASSERT_TRUE(input->keyDown(X11Input::Return));
    ASSERT_TRUE(input->keyUp(X11Input::Return));
    ASSERT_TRUE(app.waitForFinished(30000)) << app.readAllStandardError().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 3);
    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("daror: the data folder %1 cannot be used (the lock file %1/quillmere.lock "
                                            "names no running copy and cannot be written by this account (it belongs "
                                            "to root, mode 0644))")
                                 .arg(dataDir)))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("does not answer"))) << log.toStdString();
    EXPECT_EQ(contentsOf(home.path()), before);
    EXPECT_EQ(home.read("data/TobbinDaror/quillmere.lock"), lock);
}

// A start under sudo that keeps the user's data folder: while it runs, the user's start says that root's copy runs on
// the folder, with its pid, and never that its lock names no running copy or should be removed; once it has quit, the
// stores it rewrote are root's 0600, and the user's start names one with its owner and mode in the dialog, ends with
// the data folder's status, and moves nothing aside. Run as `nobody` beside a copy of root's.
TEST_F(DataFolderEndToEnd, AStartUnderAnotherAccountIsNamedWhileItRunsAndByTheFilesItLeaves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's copy needs root";
    QString unreachable;
    const QString program = OtherAccount::reachableProgram(QStringLiteral(QUILLMERE_BINARY), &unreachable);
    if (program.isEmpty())
        GTEST_SKIP() << unreachable.toStdString();
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    TempDir home;
    TempDir runtime;
    const QString dataDir = home.file("data/TobbinDaror");
    home.write("data/TobbinDaror/chat.json", R"({"messages": []})");
    for (const QString& entry : {home.path(), home.file("data"), dataDir, dataDir + "/chat.json", runtime.path()}) {
        ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), uid, gid), 0);
    }
    // Started by the user's account, it shows the dialog: gives its status and its log.
    const auto startAsTheUser = [&](QString* log) {
        QProcessEnvironment environment = appEnvironment(displayName, server, home);
        environment.remove("QUILLMERE_QUIET_LOG");
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        environment.insert("TMPDIR", runtime.path());
        environment.insert("HOME", home.path());
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setChildProcessModifier([uid, gid] {
            if (::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
        app.start(program, {});
        if (!app.waitForStarted())
            return -1;
        const X11Input::WindowId dialog = input->waitForWindow(QStringLiteral("Quillmere Cannot Start"), 60000);
        EXPECT_NE(dialog, 0u) << app.readAllStandardError().toStdString();
        EXPECT_EQ(input->display().windowPid(dialog), app.processId());
        if (dialog != 0 && waitUntil([&] { return hasFocus(input->display(), dialog); }, 30000)) {
            EXPECT_TRUE(input->keyDown(X11Input::Return));
            EXPECT_TRUE(input->keyUp(X11Input::Return));
        }
        if (!app.waitForFinished(30000)) {
            app.kill();
            app.waitForFinished();
        }
        *log = QString::fromUtf8(app.readAllStandardError());
        return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    };

    LaunchedApp rootsCopy{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(rootsCopy.start(displayName, server, home));
    ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), rootsCopy.pid()) != 0; }, 60000));
    // Its start-up task has written the day's session.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataDir + "/sessions.json"); }, 60000));
    EXPECT_EQ(modeOf(dataDir + "/quillmere.lock"), mode_t(0600));
    QMap<QString, QByteArray> before = contentsOf(home.path());
    QString log;
    EXPECT_EQ(startAsTheUser(&log), 3) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("daror: the data folder %1 is in use by another account (a copy of "
                                            "Quillmere run by the account root (pid %2) is using it; it holds the "
                                            "lock file %1/quillmere.lock)")
                                 .arg(dataDir)
                                 .arg(rootsCopy.pid())))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("names no running copy"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("does not answer"))) << log.toStdString();
    EXPECT_NE(buddyWindowOf(input->display(), rootsCopy.pid()), 0u);
    // Root's copy may write meanwhile; the user's start leaves nothing of its own.
    for (const QString& entry : contentsOf(home.path()).keys()) {
        EXPECT_TRUE(before.contains(entry) || ownerOf(home.file(entry)) == 0) << entry.toStdString();
    }

    rootsCopy.quit();
    struct stat sessions = {};
    ASSERT_EQ(::stat(QFile::encodeName(dataDir + "/sessions.json").constData(), &sessions), 0);
    ASSERT_EQ(sessions.st_uid, uid_t(0));
    ASSERT_EQ(sessions.st_mode & 07777, mode_t(0600));
    before = contentsOf(home.path());
    EXPECT_EQ(startAsTheUser(&log), 3) << log.toStdString();
    const QRegularExpression named(
        QStringLiteral("daror: the data folder %1 cannot be read \\(%1/(\\S+) cannot be read by this account \\(it "
                       "belongs to root, mode 0600\\)\\)")
            .arg(QRegularExpression::escape(dataDir)));
    const QRegularExpressionMatch match = named.match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    EXPECT_EQ(ownerOf(dataDir + "/" + match.captured(1)), uid_t(0));
    EXPECT_FALSE(log.contains(QStringLiteral("corrupt"))) << log.toStdString();
    EXPECT_EQ(contentsOf(home.path()), before);
}

// A start in a process namespace of its own (`unshare -p -f --mount-proc`, as a sandbox starts it) beside root's copy
// on the user's folder sees neither that copy nor its lock in the table of locks, and cannot read its 0600 lock: the
// dialog never says that the lock names no running copy nor that it should be removed (doing so left two copies on
// the folder), the program ends with the data folder's status, and changes nothing. Run as `nobody`.
TEST_F(DataFolderEndToEnd, AStartInASandboxBesideRootsCopyIsNotToldToRemoveItsLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process namespace and another account's copy need root";
    if (QProcess::execute(QStringLiteral("unshare"), {"-p", "-f", "--mount-proc", "true"}) != 0)
        GTEST_SKIP() << "unshare cannot make a process namespace here";
    QString unreachable;
    const QString program = OtherAccount::reachableProgram(QStringLiteral(QUILLMERE_BINARY), &unreachable);
    if (program.isEmpty())
        GTEST_SKIP() << unreachable.toStdString();
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    TempDir home;
    TempDir runtime;
    const QString dataDir = home.file("data/TobbinDaror");
    home.write("data/TobbinDaror/chat.json", R"({"messages": []})");
    for (const QString& entry : {home.path(), home.file("data"), dataDir, dataDir + "/chat.json", runtime.path()}) {
        ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), uid, gid), 0);
    }
    LaunchedApp rootsCopy{QStringLiteral(QUILLMERE_BINARY)};
    ASSERT_TRUE(rootsCopy.start(displayName, server, home));
    ASSERT_TRUE(waitUntil([&] { return buddyWindowOf(input->display(), rootsCopy.pid()) != 0; }, 60000));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dataDir + "/sessions.json"); }, 60000));
    ASSERT_EQ(modeOf(dataDir + "/quillmere.lock"), mode_t(0600));
    const QMap<QString, QByteArray> before = contentsOf(home.path());

    QProcessEnvironment environment = appEnvironment(displayName, server, home);
    environment.remove("QUILLMERE_QUIET_LOG");
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("TMPDIR", runtime.path());
    environment.insert("HOME", home.path());
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral("unshare"),
              {"-p", "-f", "--mount-proc", "setpriv", QStringLiteral("--reuid=%1").arg(uid),
               QStringLiteral("--regid=%1").arg(gid), "--clear-groups", "--", program});
    ASSERT_TRUE(app.waitForStarted());
    const auto stop = qScopeGuard([&] {
        app.kill();
        app.waitForFinished();
    });
    const X11Input::WindowId dialog = input->waitForWindow(QStringLiteral("Quillmere Cannot Start"), 60000);
    ASSERT_NE(dialog, 0u) << app.readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return hasFocus(input->display(), dialog); }, 30000));
    ASSERT_TRUE(input->keyDown(X11Input::Return));
    ASSERT_TRUE(input->keyUp(X11Input::Return));
    ASSERT_TRUE(app.waitForFinished(30000)) << app.readAllStandardError().toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 3);
    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("daror: the data folder %1 ").arg(dataDir))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("the lock file %1/quillmere.lock ").arg(dataDir))) << log.toStdString();
    // The advice, shown in the dialog, follows from the problem; SingleInstanceTest reads it.
    EXPECT_TRUE(log.contains(QStringLiteral("process namespace"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("names no running copy"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("does not answer"))) << log.toStdString();
    EXPECT_NE(buddyWindowOf(input->display(), rootsCopy.pid()), 0u);
    // Root's copy may write meanwhile; the sandboxed start leaves nothing of its own.
    for (const QString& entry : contentsOf(home.path()).keys()) {
        EXPECT_TRUE(before.contains(entry) || ownerOf(home.file(entry)) == 0) << entry.toStdString();
    }
    EXPECT_EQ(ownerOf(dataDir + "/quillmere.lock"), uid_t(0));
    rootsCopy.quit();
}
