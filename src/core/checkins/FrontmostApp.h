#pragma once

#include <QString>

// The application in front, as the activity source reports it.
struct FrontmostApp
{
    // The display name the user knows the application by.
    QString name;
    // The identity that stays the same across windows and launches (on X11 the WM_CLASS class).
    QString bundleIdentifier;

    friend bool operator==(const FrontmostApp&, const FrontmostApp&) = default;
};
