#pragma once

#include "coordinator/PermissionProviding.h"

// Under X11 there is nothing to ask: a display that can be read counts as granted, none as denied.
class PermissionService : public PermissionProviding
{
public:
    bool screenCaptureGranted() const override;
    bool accessibilityGranted() const override;
    QCoro::Task<bool> requestScreenCapture() override;
    void openScreenCaptureSettings() override;
};
