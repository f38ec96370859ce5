#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "checkins/FrontmostAppProviding.h"
#include "platform/DesktopAppNames.h"

class X11Display;

// The activity source on Linux: the active X11 window's WM_CLASS class as the identity, the installed application's
// name as the display name, and the idle time from the screensaver extension. Never reads window titles. Where no X
// display answers (no DISPLAY, a Wayland-only session) nothing is in front, which is logged once; the connection is
// tried again on later calls.
class SystemFrontmostAppProvider : public FrontmostAppProviding
{
public:
    // displayName empty: $DISPLAY. applicationDirs: where the .desktop files are looked for.
    explicit SystemFrontmostAppProvider(QString displayName = QString(),
                                        QStringList applicationDirs = DesktopAppNames::defaultSearchDirs());
    ~SystemFrontmostAppProvider() override;

    std::optional<FrontmostApp> frontmostApp() override;
    // 0 without a display or without the screensaver extension.
    double idleSeconds() override;

private:
    X11Display* display();

    QString m_displayName;
    std::unique_ptr<X11Display> m_display;
    DesktopAppNames m_names;
    bool m_reportedMissing = false;
};
