/*
 * Builds the capture errors, each factory pairing a kind with its readable text. The text goes to
 * the base class and the raw detail is kept beside it, so callers can compare errors or show them.
 */
#include "meetings/MeetingCaptureError.h"

// The text is stored as UTF-8, which description() reads back.
MeetingCaptureError::MeetingCaptureError(Kind kind, CaptureTarget target, QString detail, const QString& description)
    : std::runtime_error(description.toStdString()), m_kind(kind), m_target(target), m_detail(std::move(detail))
{
}

MeetingCaptureError MeetingCaptureError::windowNotFound(CaptureTarget target)
{
    return MeetingCaptureError(Kind::windowNotFound, target, QString(), CaptureTargets::notFoundMessage(target));
}

MeetingCaptureError MeetingCaptureError::excludedApp(CaptureTarget target, QString name)
{
    // The text must be built first, because the next statement moves the name away.
    const QString description = excludedAppMessage(name);
    return MeetingCaptureError(Kind::excludedApp, target, std::move(name), description);
}

QString MeetingCaptureError::excludedAppMessage(const QString& name)
{
    return QStringLiteral("%1 is on your excluded apps list, so Quillmere never records it.").arg(name);
}

QString MeetingCaptureError::excludedWhileRecordingMessage(const QString& name)
{
    return QStringLiteral("%1 is now on your excluded apps list, so Quillmere stopped recording it.").arg(name);
}

MeetingCaptureError MeetingCaptureError::streamFailed(QString detail)
{
    const QString description = QStringLiteral("Meeting capture failed: ") + detail;
    // A stream failure takes no target from its caller; the fixed one keeps two failures with
    // equal details equal under operator==.
    return MeetingCaptureError(Kind::streamFailed, CaptureTarget::zoomMeeting, std::move(detail), description);
}

MeetingCaptureError MeetingCaptureError::permissionDenied()
{
    // The target is a fixed filler here too, and the detail stays empty.
    return MeetingCaptureError(Kind::permissionDenied, CaptureTarget::zoomMeeting, QString(),
                               QStringLiteral("Meeting windows cannot be recorded: no X11 display can be read. "
                                              "Sign in to an X11 session (or run Quillmere under XWayland) and "
                                              "check that DISPLAY is set."));
}
