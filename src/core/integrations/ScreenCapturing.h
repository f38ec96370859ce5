#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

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

// Takes one screenshot of the current screen context, never of an excluded application.
// Throws ScreenCaptureError (or another std::exception from the platform).
class ScreenCapturing
{
public:
    virtual ~ScreenCapturing() = default;
    virtual QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString> excludedBundleIDs) = 0;
};
