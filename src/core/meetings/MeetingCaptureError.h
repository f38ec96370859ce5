#pragma once

#include <QString>

#include <stdexcept>

#include "meetings/CaptureTarget.h"

// Why a meeting capture could not start; what() is the readable description.
class MeetingCaptureError : public std::runtime_error
{
public:
    enum class Kind
    {
        windowNotFound,
        streamFailed,
        permissionDenied,
        excludedApp
    };

    static MeetingCaptureError windowNotFound(CaptureTarget target);
    // The target's window belongs to an application the user excluded; `name` is that application's.
    static MeetingCaptureError excludedApp(CaptureTarget target, QString name);
    // Why a window of the application `name` is never recorded.
    static QString excludedAppMessage(const QString& name);
    // Why a recording of the application `name` stopped when it was excluded.
    static QString excludedWhileRecordingMessage(const QString& name);
    static MeetingCaptureError streamFailed(QString detail);
    static MeetingCaptureError permissionDenied();

    Kind kind() const { return m_kind; }
    CaptureTarget target() const { return m_target; }
    const QString& detail() const { return m_detail; }
    QString description() const { return QString::fromStdString(what()); }

    friend bool operator==(const MeetingCaptureError& a, const MeetingCaptureError& b)
    {
        return a.m_kind == b.m_kind && a.m_target == b.m_target && a.m_detail == b.m_detail;
    }

private:
    MeetingCaptureError(Kind kind, CaptureTarget target, QString detail, const QString& description);

    Kind m_kind;
    CaptureTarget m_target;
    QString m_detail;
};
