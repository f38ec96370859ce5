#pragma once

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "integrations/ScreenCapturing.h"

class X11Display;

// Screenshots under X11: the frontmost window of the frontmost application, else the whole display, never showing a
// window of this process or of an excluded application, and nothing at all while an excluded application is
// frontmost. The X work and the image work run on a worker thread, on a connection of the capture's own; the pixels are
// read with X11Display::captureRect in the server grab that reads the windows.
class ScreenCaptureService : public ScreenCapturing
{
public:
    static constexpr int maxDimension = 1568;
    static constexpr double jpegQuality = 0.7;

    struct Options
    {
        // Empty: $DISPLAY.
        QString displayName;
        // Windows whose _NET_WM_PID is this process are never captured. Empty: this process.
        std::optional<qint64> ownPid;
        // Pixels per window size unit; 1 under X11, where window sizes are already pixels.
        double scaleFactor = 1.0;
        // The display name of an application identity (WM_CLASS class); called on the worker thread. Unset: the
        // identity itself.
        std::function<QString(const QString& identity)> applicationName;
    };

    ScreenCaptureService();
    explicit ScreenCaptureService(Options options);

    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) override;
    std::optional<FrontmostContext> frontmostContext() override;
    QCoro::Task<CapturedScreenshot> captureForContext(QSet<QString> excludedBundleIDs,
                                                      FrontmostContext frontmost) override;

    // Scales the image down (never up) to a longest side of maxDimension and encodes it as JPEG at quality 0..1.
    // Nothing when the image is empty or encoding fails.
    static std::optional<QByteArray> jpegData(const QImage& image, int maxDimension, double quality);
    // The image step of a capture: scaled down (never up) to `target`, then encoded at the screenshot size and
    // quality.
    static std::optional<QByteArray> encodeCapture(QImage image, const QSize& target);
    // The pixel size asked of a window or display of `size` units: size x factor, capped at 1568 on the longer
    // side, truncated, at least 2 each way.
    static QSize captureSize(const QSizeF& size, double factor);
    // "window \"<title>\" of <application>"; a window without a title is named after its application.
    static QString windowLabel(const QString& title, const QString& applicationName);
    // What is in front on `display` now: the active window, its class and its process. `readSequence` as
    // X11Display::activeWindow takes it.
    static FrontmostContext readFrontmost(const X11Display& display, std::uint32_t* readSequence = nullptr);
    // Screen capture "permission" under X11: granted where the display can be opened and read.
    static bool canReadDisplay(const QString& displayName = {});

private:
    QCoro::Task<CapturedScreenshot> run(QSet<QString> excludedBundleIDs, std::optional<FrontmostContext> frontmost);

    Options m_options;
};
