#pragma once

#include <QString>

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

    double area() const { return width * height; }

    friend bool operator==(const CapturableWindowInfo&, const CapturableWindowInfo&) = default;
};
