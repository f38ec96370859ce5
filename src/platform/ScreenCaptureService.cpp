/*
 * Captures the front window, or the whole screen when no window suits, as a labelled JPEG, unless
 * an excluded application is in front. Both capture calls meet in run(), which sends capture() to
 * a worker thread with copies of what it needs. There readScene() gathers window, title and pixels
 * while the X server is held; naming, scaling and encoding follow once it is let go. Failures
 * travel back in an Outcome and become exceptions in run(). A context taken earlier with
 * frontmostContext() can be handed to captureForContext(), so that the application in front at
 * that time is captured.
 */
#include "platform/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "models/AppSettings.h"
#include "platform/X11CaptureMask.h"
#include "platform/X11Display.h"
#include "util/JpegEncoding.h"

namespace {

// A set screenshot means success, and error is then ignored. run() reads applicationName only for
// an excluded application.
struct Outcome
{
    std::optional<CapturedScreenshot> screenshot;
    ScreenCaptureError::Kind error = ScreenCaptureError::Kind::noCaptureTarget;
    QString applicationName;
};

Outcome failure(ScreenCaptureError::Kind kind, const QString& name = {})
{
    return Outcome{std::nullopt, kind, name};
}

// What the capture read of the server, all while holding it.
struct Scene
{
    // The identity an excluded application was found under; nothing else is then read.
    std::optional<QString> excludedIdentity;
    QString frontIdentity;
    bool windowChosen = false;
    QString title;
    // The window's (or the screen's) full size, and the part of it on screen that the image shows.
    QSize fullSize;
    QRect area;
    QImage image;
};

// The frontmost application's window: the front window itself, else that application's topmost viewable one with a
// part on screen; never one of ours. A window that names no process can only be chosen as the front window itself.
X11Display::WindowId chooseWindow(const X11Display& display, qint64 ownPid, X11Display::WindowId front,
                                  std::optional<qint64> frontPid, const QRect& screen)
{
    // With no front window the caller falls back to the whole screen.
    if (!front)
        return 0;
    QList<X11Display::WindowId> candidates{front};
    // The stack is walked from its end because the topmost windows come last. The front window can
    // turn up here a second time, which is harmless: it fails the same tests again.
    const QList<X11Display::WindowId> stack = display.clientWindows();
    for (auto it = stack.crbegin(); it != stack.crend(); ++it)
        candidates.append(*it);
    for (const X11Display::WindowId window : candidates) {
        const std::optional<qint64> pid = display.windowPid(window);
        if (pid == ownPid)
            continue;
        // Without a process to compare, two windows that both name none would look like one
        // application, so only the front window itself matches then.
        const bool sameApplication = frontPid ? pid == frontPid : window == front;
        if (sameApplication && display.isViewable(window) && display.windowGeometry(window).intersects(screen))
            return window;
    }
    return 0;
}

// Runs with the server held, so the window chosen, its geometry, the stacking the mask follows and the pixels all
// belong to one moment: a window resized or raised meanwhile cannot give an image of its old size or of another
// window's pixels.
Scene readScene(const X11Display& display, qint64 ownPid, const QSet<QString>& excluded,
                const std::optional<FrontmostContext>& noted)
{
    Scene scene;
    // A context that could not be read cannot be checked against the exclusions, so it is refused
    // as if excluded. The identity is set but empty, which capture() turns into "the frontmost
    // app".
    if (noted && noted->unreadable) {
        scene.excludedIdentity = QString();
        return scene;
    }
    const X11Display::WindowId active = display.activeWindow();
    const QString activeIdentity = active ? display.windowClass(active) : QString();
    X11Display::WindowId front = active;
    std::optional<qint64> frontPid = active ? display.windowPid(active) : std::nullopt;
    scene.frontIdentity = activeIdentity;
    // The noted window replaces only the front one; the active window's names are still checked
    // below. If the user asked from an editor and then switched to a terminal, the editor is the
    // target, but an excluded terminal stops the capture too.
    if (noted) {
        front = X11Display::WindowId(noted->windowID);
        frontPid = noted->processID;
        scene.frontIdentity = noted->applicationID;
    }
    // Nothing is looked at, let alone captured, while an excluded application is in front: the one the user was in
    // when they asked, or one they have switched to since. Each goes by every name its window has.
    const QStringList activeNames = active ? display.windowNames(active) : QStringList();
    // The noted ID is checked beside the window's present names, so the check does not depend on
    // what that window still reports.
    const QStringList frontNames = noted ? QStringList{noted->applicationID} + display.windowNames(front) : activeNames;
    for (const auto& [identity, names] :
         {std::pair(scene.frontIdentity, frontNames), std::pair(activeIdentity, activeNames)}) {
        if (AppSettings::isExcludedApp(names, excluded)) {
            scene.excludedIdentity = identity;
            return scene;
        }
    }

    const QRect screen(QPoint(0, 0), display.currentScreenSize());
    const X11Display::WindowId chosen = chooseWindow(display, ownPid, front, frontPid, screen);
    QRect full = screen;
    if (chosen) {
        full = display.windowGeometry(chosen);
        scene.windowChosen = !full.isEmpty();
        scene.title = display.windowTitle(chosen);
    }
    // This covers both no window chosen and a chosen one with an empty geometry; a title already
    // read is then not used in the label.
    if (!scene.windowChosen)
        full = screen;
    scene.fullSize = full.size();
    // A window 1000 wide at x = -200 keeps its full width in fullSize, while area starts at 0 and
    // is 800 wide. An empty area leaves the image null, which capture() reports as having no
    // target.
    scene.area = full.intersected(screen);
    if (scene.area.isEmpty())
        return scene;
    scene.image = display.captureRect(scene.area);
    // The mask has to be applied here, before the server is let go, because it reads the windows
    // from the same display.
    if (!scene.image.isNull())
        X11CaptureMask{ownPid, excluded}.apply(display, scene.area, scene.image);
    return scene;
}

// The capture itself, on a worker thread with its own connection.
Outcome capture(const ScreenCaptureService::Options& options, qint64 ownPid, const QSet<QString>& excluded,
                const std::optional<FrontmostContext>& noted)
{
    const std::unique_ptr<X11Display> display = X11Display::open(options.displayName);
    // A display that cannot be opened is reported as missing permission, matching how
    // PermissionService judges it.
    if (!display)
        return failure(ScreenCaptureError::Kind::permissionDenied);

    Scene scene;
    {
        // The inner scope ends the hold before the slow scaling and encoding, since other X
        // clients wait while the server is held.
        const X11Display::ServerGrab hold(*display);
        scene = readScene(*display, ownPid, excluded, noted);
    }
    // Without a lookup function the identity itself is the name; an empty identity or an empty
    // lookup result gives the general wording.
    const auto nameOf = [&options](const QString& identity) {
        const QString readable =
            identity.isEmpty() ? QString() : (options.applicationName ? options.applicationName(identity) : identity);
        return readable.isEmpty() ? QStringLiteral("the frontmost app") : readable;
    };
    // This must come before the null image test, because an excluded scene has no image either and
    // would be reported as having no target.
    if (scene.excludedIdentity)
        return failure(ScreenCaptureError::Kind::excludedApp, nameOf(*scene.excludedIdentity));
    if (scene.image.isNull())
        return failure(ScreenCaptureError::Kind::noCaptureTarget);

    const QString name = nameOf(scene.frontIdentity);
    // The scale factor applies to windows only; a whole screen is captured at factor 1.
    const QSize target =
        ScreenCaptureService::captureSize(scene.fullSize, scene.windowChosen ? options.scaleFactor : 1.0);
    const QString label =
        scene.windowChosen ? ScreenCaptureService::windowLabel(scene.title, name) : QStringLiteral("the main display");
    const auto jpeg = ScreenCaptureService::encodeCapture(std::move(scene.image), target);
    if (!jpeg)
        return failure(ScreenCaptureError::Kind::encodingFailed);
    return Outcome{CapturedScreenshot{*jpeg, QStringLiteral("Captured ") + label}, {}, name};
}

} // namespace

ScreenCaptureService::ScreenCaptureService() : ScreenCaptureService(Options{}) {}

ScreenCaptureService::ScreenCaptureService(Options options) : m_options(std::move(options)) {}

QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureForCurrentContext(QSet<QString> excludedBundleIDs)
{
    return run(std::move(excludedBundleIDs), std::nullopt);
}

QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureForContext(QSet<QString> excludedBundleIDs,
                                                                        FrontmostContext frontmost)
{
    return run(std::move(excludedBundleIDs), std::move(frontmost));
}

// Empty only when the display cannot be opened. With no active window the caller still gets a
// context, with its fields left at their defaults.
std::optional<FrontmostContext> ScreenCaptureService::frontmostContext()
{
    const std::unique_ptr<X11Display> display = X11Display::open(m_options.displayName);
    if (!display)
        return std::nullopt;
    return readFrontmost(*display);
}

FrontmostContext ScreenCaptureService::readFrontmost(const X11Display& display, std::uint32_t* readSequence)
{
    FrontmostContext context;
    if (const X11Display::WindowId active = display.activeWindow(readSequence)) {
        context.windowID = active;
        context.applicationID = display.windowClass(active);
        context.processID = display.windowPid(active);
    }
    return context;
}

QCoro::Task<CapturedScreenshot> ScreenCaptureService::run(QSet<QString> excludedBundleIDs,
                                                          std::optional<FrontmostContext> frontmost)
{
    // The options are copied so that neither the worker nor the code after the await touches this
    // object.
    const Options options = m_options;
    const qint64 ownPid = options.ownPid.value_or(QCoreApplication::applicationPid());
    auto running = QtConcurrent::run([options, ownPid, excludedBundleIDs, frontmost] {
        return capture(options, ownPid, excludedBundleIDs, frontmost);
    });
    const Outcome outcome = co_await running;
    if (!outcome.screenshot) {
        // Each case throws. A new kind needs its own case, since leaving the switch would go on to
        // read the empty screenshot.
        switch (outcome.error) {
        case ScreenCaptureError::Kind::excludedApp:
            throw ScreenCaptureError::excludedApp(outcome.applicationName);
        case ScreenCaptureError::Kind::permissionDenied:
            throw ScreenCaptureError::permissionDenied();
        case ScreenCaptureError::Kind::noCaptureTarget:
            throw ScreenCaptureError::noCaptureTarget();
        case ScreenCaptureError::Kind::encodingFailed:
            throw ScreenCaptureError::encodingFailed();
        }
    }
    CapturedScreenshot screenshot = *outcome.screenshot;
    co_return screenshot;
}

std::optional<QByteArray> ScreenCaptureService::jpegData(const QImage& image, int maxDimension, double quality)
{
    return JpegEncoding::encode(image, maxDimension, quality);
}

std::optional<QByteArray> ScreenCaptureService::encodeCapture(QImage image, const QSize& target)
{
    // boundedTo keeps each side within the image's own, so this step never enlarges.
    if (target.width() < image.width() || target.height() < image.height())
        image = image.scaled(target.boundedTo(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return jpegData(image, maxDimension, jpegQuality);
}

QSize ScreenCaptureService::captureSize(const QSizeF& size, double factor)
{
    double width = size.width() * factor;
    double height = size.height() * factor;
    const double larger = std::max(width, height);
    // Both sides shrink by the same ratio: a width of twice maxDimension, if it is the larger
    // side, halves both.
    if (larger > maxDimension) {
        width *= maxDimension / larger;
        height *= maxDimension / larger;
    }
    // Fractions are cut off, so 101 at factor 0.5 gives 50, and a side never falls below 2 pixels.
    return QSize(std::max(2, int(width)), std::max(2, int(height)));
}

QString ScreenCaptureService::windowLabel(const QString& title, const QString& applicationName)
{
    // Title "Notes" in Editor gives: window "Notes" of Editor. An untitled window shows the
    // application's name in both places.
    const QString shown = title.isEmpty() ? applicationName : title;
    return QStringLiteral("window \"") + shown + QStringLiteral("\" of ") + applicationName;
}

bool ScreenCaptureService::canReadDisplay(const QString& displayName)
{
    const std::unique_ptr<X11Display> display = X11Display::open(displayName);
    // Reading one pixel proves more than a connection: the display must also hand over its
    // contents.
    return display && !display->grabRect(QRect(0, 0, 1, 1)).isNull();
}
