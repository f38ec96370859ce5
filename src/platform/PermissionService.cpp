/*
 * Both grant checks and the request get their answer by opening an X11 display and dropping it
 * again, so nothing is cached and the answer can change between calls.
 */
#include "platform/PermissionService.h"

#include "platform/X11Display.h"
#include "util/Log.h"

bool PermissionService::screenCaptureGranted() const
{
    return X11Display::open() != nullptr;
}

bool PermissionService::accessibilityGranted() const
{
    return screenCaptureGranted();
}

QCoro::Task<bool> PermissionService::requestScreenCapture()
{
    co_return screenCaptureGranted();
}

void PermissionService::openScreenCaptureSettings()
{
    Log::daror(QStringLiteral("screen capture needs no permission here; an X11 display must be reachable"));
}
