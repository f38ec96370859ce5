#include "integrations/ScreenCapturing.h"

namespace {

QString describe(ScreenCaptureError::Kind kind, const QString& name)
{
    switch (kind) {
    case ScreenCaptureError::Kind::excludedApp:
        return QStringLiteral("Screenshots are disabled while ") + name +
               QStringLiteral(" is frontmost (excluded app).");
    case ScreenCaptureError::Kind::permissionDenied:
        return QStringLiteral("Screen Recording permission is not granted. Enable it in System Settings > Privacy & "
                              "Security > Screen Recording.");
    case ScreenCaptureError::Kind::noCaptureTarget:
        return QStringLiteral("No window or display available to capture.");
    case ScreenCaptureError::Kind::encodingFailed:
        return QStringLiteral("Could not compress the screenshot.");
    }
    return QString();
}

} // namespace

ScreenCaptureError::ScreenCaptureError(Kind kind, const QString& name)
    : std::runtime_error(describe(kind, name).toStdString()), m_kind(kind)
{
}
