#pragma once

#include <QCoroTask>

// Screen-recording and accessibility permission checks, behind an interface so tests can script them.
class PermissionProviding
{
public:
    virtual ~PermissionProviding() = default;

    virtual bool screenCaptureGranted() const = 0;
    virtual bool accessibilityGranted() const = 0;
    // Asks for screen recording where the platform asks; gives whether it is granted afterwards.
    virtual QCoro::Task<bool> requestScreenCapture() = 0;
    virtual void openScreenCaptureSettings() = 0;
};
