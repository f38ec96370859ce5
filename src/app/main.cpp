#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "PlatformFactory.h"
#include "pet/PetWindowController.h"
#include "platform/ProcessMemory.h"
#include "platform/X11WindowHints.h"
#include "settings/CalendarAccessDialog.h"
#include "shell/AppDelegate.h"
#include "shell/FirstFrame.h"
#include "shell/SingleInstance.h"
#include "shell/SystemSounds.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"

namespace {

// The buddy places itself, stays on top and grabs hot keys only through X11, so under Wayland the program runs
// through XWayland unless the user chose a platform.
void choosePlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

// Each flush of a shared-memory window image waits for the X server to be done with it, a round trip for every frame
// of the buddy; its window is small, and plain image requests need no answer. Read once, as the connection opens;
// returns whether it was set here, so it can be taken out of what the program's children inherit.
bool preferPlainImageTransfers()
{
    if (qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        return false;
    qputenv("QT_XCB_NO_MITSHM", "1");
    return true;
}

bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return true;
    if (platform.startsWith("wayland"))
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Distinct from a missing display (2), so a launcher or script can tell the two apart.
constexpr int unusableDataFolderStatus = 3;
// A copy of this account's runs on the folder and does not answer, or is still quitting.
constexpr int otherCopyStatus = 1;

// Says on screen and in the log why this start cannot use its data folder and what to do, and gives the status it
// ends with; nothing in the folder has been changed. Something in the lock file's place, another account's copy or a
// store that cannot be read leave the folder writable, so it is not called unwritable then.
int reportCannotStart(const QString& folder, const QString& cause, const QString& advice,
                      SingleInstance::Obstacle obstacle)
{
    QString state;
    QString text;
    QString reason = QStringLiteral("Quillmere keeps everything it remembers there, so it does not start. ");
    int status = unusableDataFolderStatus;
    switch (obstacle) {
    case SingleInstance::Obstacle::folder:
        state = QStringLiteral("is not writable");
        text = QStringLiteral("Quillmere cannot write to its data folder:\n%1\n\nThe folder is not writable (%2). ");
        break;
    case SingleInstance::Obstacle::lock:
        state = QStringLiteral("cannot be used");
        text = QStringLiteral("Quillmere cannot use its data folder:\n%1\n\nIts lock file is in the way (%2). ");
        break;
    case SingleInstance::Obstacle::otherAccountsCopy:
        state = QStringLiteral("is in use by another account");
        text = QStringLiteral("Quillmere cannot use its data folder:\n%1\n\nAnother account's Quillmere is running on "
                              "it (%2). ");
        break;
    case SingleInstance::Obstacle::storeNotAllowed:
        state = QStringLiteral("cannot be read");
        text = QStringLiteral("Quillmere cannot read its data folder:\n%1\n\nSomething it keeps there cannot be read "
                              "by this account (%2). ");
        break;
    case SingleInstance::Obstacle::unansweringCopy:
        state = QStringLiteral("is in use by a Quillmere that does not answer");
        text = QStringLiteral("Quillmere is already running on its data folder:\n%1\n\nbut it does not answer (%2). ");
        reason = QStringLiteral("Only one Quillmere runs on a data folder, so this one does not start. ");
        status = otherCopyStatus;
        break;
    case SingleInstance::Obstacle::quittingCopy:
        state = QStringLiteral("is in use by a Quillmere that is still quitting");
        text = QStringLiteral("Quillmere is still quitting on its data folder:\n%1\n\nIt has not let go of the folder "
                              "yet (%2). ");
        reason = QStringLiteral("Only one Quillmere runs on a data folder, so this one does not start. ");
        status = otherCopyStatus;
        break;
    }
    Log::daror(QStringLiteral("the data folder %1 %2 (%3); quitting without changing anything in it")
                   .arg(folder, state, cause));
    QMessageBox box(
        QMessageBox::Critical, QStringLiteral("Quillmere Cannot Start"),
        (text + reason + QStringLiteral("Nothing in the folder was changed.\n\n%3")).arg(folder, cause, advice),
        QMessageBox::Ok);
    // The cause names paths and another program's own name.
    box.setTextFormat(Qt::PlainText);
    // Run by the application's own loop, so that the session ending the program (SIGTERM) closes the dialog too.
    QObject::connect(&box, &QMessageBox::finished, qApp, &QCoreApplication::quit);
    box.show();
    QApplication::exec();
    return status;
}

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the program as "Quit Quillmere" does, so the event loop returns and the lock is released.
void quitOnSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[1], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    choosePlatform();
    const bool plainImages = preferPlainImageTransfers();
    if (!hasDisplay()) {
        std::fprintf(stderr, "Quillmere needs a graphical desktop: no X11 display is set (DISPLAY is empty).\n"
                             "Under Wayland it runs through XWayland; start it from your desktop session.\n");
        return 2;
    }
    QApplication app(argc, argv);
    if (plainImages)
        qunsetenv("QT_XCB_NO_MITSHM");
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // No display name: Qt would append it to every window title ("Quillmere Chat — Quillmere").
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    // Closing the chat panel or a settings window never ends the program; only a quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnSignals(app);
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !X11WindowHints::sizeHintsFollowable())
        Log::daror(QStringLiteral("the size hints of windows go out as Qt writes them; a window manager may map a "
                                  "window at another size"));

    const QString dataDirectory = JSONFileStore::defaultDirectory();
    SingleInstance instance(dataDirectory);
    switch (instance.acquire()) {
    case SingleInstance::Outcome::forwarded:
        Log::daror(QStringLiteral("Quillmere is already running; showed its buddy"));
        return 0;
    case SingleInstance::Outcome::asked:
        Log::daror(QStringLiteral("Quillmere is already running; asked it to show its buddy (it does not confirm)"));
        return 0;
    case SingleInstance::Outcome::unreachable:
    case SingleInstance::Outcome::quitting:
    case SingleInstance::Outcome::unwritable:
    case SingleInstance::Outcome::otherAccount:
        return reportCannotStart(dataDirectory, instance.problem(), instance.advice(), instance.obstacle());
    case SingleInstance::Outcome::primary:
        break;
    }

    AppDelegate::Options options;
    options.windowContent = ShellWindowContent::placeholders();
    options.sounds = std::make_shared<SystemSounds>();
    options.coordinator.calendarAccessPrompter = CalendarAccessDialog::prompter();
    PlatformFactory::fill(options.coordinator);
    AppDelegate delegate(std::move(options));
    instance.onShowRequested = [&delegate] { delegate.applicationShouldHandleReopen(); };
    // The coordinator reads every store on this thread, which takes a while over a large memory: the buddy is drawn
    // first and the rest of the launch follows.
    delegate.showPetWindow();
    FirstFrame::then(delegate.pet()->window(), [&delegate, &instance] {
        delegate.applicationDidFinishLaunching();
        ProcessMemory::releaseFreedHeap();
        // From here on its loop reads a later launch's request.
        instance.markStartedUp();
    });
    return app.exec();
}
