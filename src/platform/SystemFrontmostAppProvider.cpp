#include "platform/SystemFrontmostAppProvider.h"

#include "platform/X11Display.h"
#include "util/Log.h"

SystemFrontmostAppProvider::SystemFrontmostAppProvider(QString displayName, QStringList applicationDirs)
    : m_displayName(std::move(displayName)), m_names(std::move(applicationDirs))
{
}

SystemFrontmostAppProvider::~SystemFrontmostAppProvider() = default;

X11Display* SystemFrontmostAppProvider::display()
{
    if (m_display && m_display->hasError())
        m_display.reset();
    if (!m_display)
        m_display = X11Display::open(m_displayName);
    if (!m_display) {
        if (!m_reportedMissing)
            Log::daror(QStringLiteral("activity: no X display answers (no DISPLAY, or a Wayland-only session); "
                                      "no application is reported in front"));
        m_reportedMissing = true;
        return nullptr;
    }
    m_reportedMissing = false;
    return m_display.get();
}

std::optional<FrontmostApp> SystemFrontmostAppProvider::frontmostApp()
{
    X11Display* x = display();
    if (!x)
        return std::nullopt;
    const X11Display::WindowId window = x->activeWindow();
    if (!window)
        return std::nullopt;
    const QString identity = x->windowClass(window);
    if (identity.isEmpty())
        return std::nullopt;
    return FrontmostApp{m_names.nameFor(identity).value_or(identity), identity};
}

double SystemFrontmostAppProvider::idleSeconds()
{
    X11Display* x = display();
    if (!x)
        return 0;
    return double(x->idleMilliseconds().value_or(0)) / 1000.0;
}
