#include "platform/ScreenCaptureService.h"

#include <QCoreApplication>
#include <QPainter>
#include <QRegion>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

#include "models/AppSettings.h"
#include "platform/X11Display.h"
#include "util/JpegEncoding.h"

namespace {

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

// Blacks out what this process's windows show inside `area` (root coordinates), leaving the parts that other
// windows stacked above them cover.
void maskOwnWindows(const X11Display& display, qint64 ownPid, const QRect& area, QImage& image)
{
    const QList<X11Display::WindowId> stack = display.clientWindows(); // bottom to top
    QRegion covered;
    QRegion own;
    for (auto it = stack.crbegin(); it != stack.crend(); ++it) {
        if (!display.isViewable(*it))
            continue;
        const QRect rect = display.windowGeometry(*it);
        if (rect.isEmpty())
            continue;
        if (display.windowPid(*it) == ownPid)
            own += QRegion(rect).subtracted(covered);
        covered += rect;
    }
    own &= QRegion(area);
    if (own.isEmpty())
        return;
    QPainter painter(&image);
    for (const QRect& rect : own)
        painter.fillRect(rect.translated(-area.topLeft()), Qt::black);
}

// The capture itself, on a worker thread with its own connection.
Outcome capture(const ScreenCaptureService::Options& options, qint64 ownPid, const QSet<QString>& excluded)
{
    const std::unique_ptr<X11Display> display = X11Display::open(options.displayName);
    if (!display)
        return failure(ScreenCaptureError::Kind::permissionDenied);

    const X11Display::WindowId active = display->activeWindow();
    const QString identity = active ? display->windowClass(active) : QString();
    const std::optional<qint64> frontPid = active ? display->windowPid(active) : std::nullopt;
    QString name = QStringLiteral("the frontmost app");
    if (!identity.isEmpty()) {
        const QString readable = options.applicationName ? options.applicationName(identity) : identity;
        if (!readable.isEmpty())
            name = readable;
    }
    // Nothing is looked at, let alone captured, while an excluded application is in front.
    if (!identity.isEmpty() && ScreenCaptureService::isExcluded(identity, excluded))
        return failure(ScreenCaptureError::Kind::excludedApp, name);

    // The frontmost application's window: the active one, else its topmost viewable one; never one of ours. A
    // window that names no process can only be chosen as the active window itself.
    X11Display::WindowId chosen = 0;
    if (active) {
        QList<X11Display::WindowId> candidates{active};
        const QList<X11Display::WindowId> stack = display->clientWindows();
        for (auto it = stack.crbegin(); it != stack.crend(); ++it)
            candidates.append(*it);
        for (const X11Display::WindowId window : candidates) {
            const std::optional<qint64> pid = display->windowPid(window);
            if (pid == ownPid)
                continue;
            const bool sameApplication = frontPid ? pid == frontPid : window == active;
            if (sameApplication && display->isViewable(window) && !display->windowGeometry(window).isEmpty()) {
                chosen = window;
                break;
            }
        }
    }

    QRect area;
    QSize target;
    QString label;
    if (chosen) {
        area = display->windowGeometry(chosen);
        target = ScreenCaptureService::captureSize(area.size(), options.scaleFactor);
        label = ScreenCaptureService::windowLabel(display->windowTitle(chosen), name);
    } else {
        if (display->screenSize().isEmpty())
            return failure(ScreenCaptureError::Kind::noCaptureTarget);
        area = QRect(QPoint(0, 0), display->screenSize());
        target = ScreenCaptureService::captureSize(area.size(), 1.0);
        label = QStringLiteral("the main display");
    }

    QImage image = display->grabRect(area);
    if (image.isNull())
        return failure(ScreenCaptureError::Kind::noCaptureTarget);
    // The grab is clamped to the screen, so the area may have shrunk.
    area.setSize(image.size());
    maskOwnWindows(*display, ownPid, area, image);
    const auto jpeg = ScreenCaptureService::encodeCapture(std::move(image), target);
    if (!jpeg)
        return failure(ScreenCaptureError::Kind::encodingFailed);
    return Outcome{CapturedScreenshot{*jpeg, QStringLiteral("Captured ") + label}, {}, name};
}

} // namespace

ScreenCaptureService::ScreenCaptureService() : ScreenCaptureService(Options{}) {}

ScreenCaptureService::ScreenCaptureService(Options options) : m_options(std::move(options)) {}

QCoro::Task<CapturedScreenshot> ScreenCaptureService::captureForCurrentContext(QSet<QString> excludedBundleIDs)
{
    const Options options = m_options;
    const qint64 ownPid = options.ownPid.value_or(QCoreApplication::applicationPid());
    auto running =
        QtConcurrent::run([options, ownPid, excludedBundleIDs] { return capture(options, ownPid, excludedBundleIDs); });
    const Outcome outcome = co_await running;
    if (!outcome.screenshot) {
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
    if (target.width() < image.width() || target.height() < image.height())
        image = image.scaled(target.boundedTo(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return jpegData(image, maxDimension, jpegQuality);
}

QSize ScreenCaptureService::captureSize(const QSizeF& size, double factor)
{
    double width = size.width() * factor;
    double height = size.height() * factor;
    const double larger = std::max(width, height);
    if (larger > maxDimension) {
        width *= maxDimension / larger;
        height *= maxDimension / larger;
    }
    return QSize(std::max(2, int(width)), std::max(2, int(height)));
}

QString ScreenCaptureService::windowLabel(const QString& title, const QString& applicationName)
{
    const QString shown = title.isEmpty() ? applicationName : title;
    return QStringLiteral("window \"") + shown + QStringLiteral("\" of ") + applicationName;
}

const QStringList& ScreenCaptureService::alwaysExcludedIdentities()
{
    static const QStringList identities = [] {
        QStringList list = AppSettings::defaultExcludedBundleIDs();
        list << QStringLiteral("keepassxc") << QStringLiteral("1password") << QStringLiteral("bitwarden")
             << QStringLiteral("seahorse");
        return list;
    }();
    return identities;
}

bool ScreenCaptureService::isExcluded(const QString& identity, const QSet<QString>& excludedBundleIDs)
{
    const auto same = [&identity](const QString& id) { return id.compare(identity, Qt::CaseInsensitive) == 0; };
    return std::any_of(excludedBundleIDs.cbegin(), excludedBundleIDs.cend(), same) ||
           std::any_of(alwaysExcludedIdentities().cbegin(), alwaysExcludedIdentities().cend(), same);
}

bool ScreenCaptureService::canReadDisplay(const QString& displayName)
{
    const std::unique_ptr<X11Display> display = X11Display::open(displayName);
    return display && !display->grabRect(QRect(0, 0, 1, 1)).isNull();
}
