#include <QApplication>
#include <cstdio>

#include "shell/AppDelegate.h"
#include "shell/SingleInstance.h"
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

bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return true;
    if (platform.startsWith("wayland"))
        return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    choosePlatform();
    if (!hasDisplay()) {
        std::fprintf(stderr, "Quillmere needs a graphical desktop: no X11 display is set (DISPLAY is empty).\n"
                             "Under Wayland it runs through XWayland; start it from your desktop session.\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmere"));
    QApplication::setDesktopFileName(QStringLiteral("quillmere"));
    // Closing the chat panel or a settings window never ends the program; only a quit does.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(JSONFileStore::defaultDirectory());
    switch (instance.acquire()) {
    case SingleInstance::Outcome::forwarded:
        Log::daror(QStringLiteral("Quillmere is already running; showed its buddy"));
        return 0;
    case SingleInstance::Outcome::unreachable:
        std::fprintf(stderr, "Another Quillmere is running with the same data folder but does not answer.\n");
        return 1;
    case SingleInstance::Outcome::primary:
        break;
    }

    AppDelegate::Options options;
    options.windowContent = ShellWindowContent::placeholders();
    AppDelegate delegate(std::move(options));
    instance.onShowRequested = [&delegate] { delegate.applicationShouldHandleReopen(); };
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
