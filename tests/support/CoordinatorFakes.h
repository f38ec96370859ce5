#pragma once

#include <QCoroTask>
#include <QDateTime>

#include "coordinator/LocaleFormatting.h"
#include "coordinator/PermissionProviding.h"

// Fixed texts so prompts, notes and diagnostics compare exactly.
class FixedFormatting : public LocaleFormatting
{
public:
    QString time(const QDateTime& at) const override { return at.toUTC().toString(QStringLiteral("HH:mm")); }
    QString day(const QDateTime& at) const override { return at.toUTC().toString(QStringLiteral("yyyy-MM-dd")); }
    QString dateTime(const QDateTime& at) const override
    {
        return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    QString deadline(const QDateTime& at) const override
    {
        return at.toUTC().toString(QStringLiteral("d MMM yyyy, HH:mm"));
    }
};

// Screen capture granted or not as the test says; requests are counted.
class ScriptedPermissions : public PermissionProviding
{
public:
    bool granted = false;
    int requests = 0;
    bool screenCaptureGranted() const override { return granted; }
    bool accessibilityGranted() const override { return false; }
    QCoro::Task<bool> requestScreenCapture() override
    {
        ++requests;
        co_return granted;
    }
    void openScreenCaptureSettings() override {}
};

// Everything granted, nothing ever asked for.
class GrantedPermissions : public ScriptedPermissions
{
public:
    GrantedPermissions() { granted = true; }
    bool accessibilityGranted() const override { return true; }
};
