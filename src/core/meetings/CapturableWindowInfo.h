#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// A plain description of one window that could be recorded.
struct CapturableWindowInfo
{
    std::uint32_t windowID = 0;
    std::optional<QString> title;
    // Empty when the window has no owning application.
    QString appName;
    // The owning application's identity: a bundle id, here the WM_CLASS class.
    std::optional<QString> bundleIdentifier;
    double width = 0;
    double height = 0;
    // Another name the application goes by (the instance half of WM_CLASS); empty when it has none.
    QString instanceName;

    double area() const { return width * height; }
    // Every name the application goes by, as AppSettings::isExcludedApp takes them.
    QStringList applicationNames() const { return {bundleIdentifier.value_or(QString()), instanceName}; }

    friend bool operator==(const CapturableWindowInfo&, const CapturableWindowInfo&) = default;
};
