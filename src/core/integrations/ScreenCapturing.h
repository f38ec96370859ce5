#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

struct CapturedScreenshot
{
    QByteArray jpegData;
    QString description;
};

class ScreenCaptureError : public std::runtime_error
{
public:
    enum class Kind
    {
        excludedApp,
        permissionDenied,
        noCaptureTarget,
        encodingFailed
    };

    static ScreenCaptureError excludedApp(const QString& name) { return ScreenCaptureError(Kind::excludedApp, name); }
    static ScreenCaptureError permissionDenied() { return ScreenCaptureError(Kind::permissionDenied); }
    static ScreenCaptureError noCaptureTarget() { return ScreenCaptureError(Kind::noCaptureTarget); }
    static ScreenCaptureError encodingFailed() { return ScreenCaptureError(Kind::encodingFailed); }

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromStdString(what()); }

private:
    explicit ScreenCaptureError(Kind kind, const QString& name = QString());
    Kind m_kind;
};

// The application in front at one moment: what a command that brings a window of ours forward notes first, so
// its screenshot is of what the user was looking at when they asked.
struct FrontmostContext
{
    // The application's identity (its bundle id; here its WM_CLASS class); empty when nothing is in front.
    QString applicationID;
    std::optional<qint64> processID;
    // The window in front; 0 when none.
    quint64 windowID = 0;
    // The window was gone before its application could be read: it may have been an excluded one, so nothing is
    // captured for it.
    bool unreadable = false;

    friend bool operator==(const FrontmostContext&, const FrontmostContext&) = default;
};

// Takes one screenshot of the current screen context, never of an excluded application.
// Throws ScreenCaptureError (or another std::exception from the platform).
class ScreenCapturing
{
public:
    virtual ~ScreenCapturing() = default;
    virtual QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) = 0;
    // What is in front now, read at once; nothing when it cannot be read.
    virtual std::optional<FrontmostContext> frontmostContext() = 0;
    // As captureForCurrentContext with `frontmost` in front: its window is the one captured, and the capture is
    // refused when its application, or the one in front by the time of the capture, is excluded.
    virtual QCoro::Task<CapturedScreenshot> captureForContext(QSet<QString> excludedBundleIDs,
                                                              FrontmostContext frontmost) = 0;
};
