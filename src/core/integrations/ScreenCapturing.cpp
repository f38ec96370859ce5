#include "integrations/ScreenCapturing.h"

namespace {

QString describe(ScreenCaptureError::Kind kind, const QString& name)
{
    switch (kind) {
    case ScreenCaptureError::Kind::excludedApp:
        return QStringLiteral("Screenshots are disabled while ") + name +
               QStringLiteral(" is frontmost (excluded app).");
    case ScreenCaptureError::Kind::permissionDenied:
        // Under Linux there is nothing to grant: the X display either can be read or not (no X server, or a
        // Wayland session without XWayland).
        return QStringLiteral("Screen capture is not available: no X11 display could be read. Quillmere takes "
                              "screenshots through X11; run it in an X11 session or with XWayland.");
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
