#pragma once

#include <cstdint>

#include <QRect>
#include <QString>

struct xcb_connection_t;

// A plain X11 window of the test's own, with a known WM_CLASS, title, _NET_WM_PID (this process) and a solid
// background, on its own connection to the test display.
class X11TestWindow
{
public:
    // The virtual display test.sh starts, or empty.
    static QString testDisplay();

    X11TestWindow(const QString& displayName, const QByteArray& instance, const QByteArray& wmClass,
                  const QString& title, const QRect& geometry, std::uint32_t rgb);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    std::uint32_t id() const { return m_window; }
    void setTitle(const QString& title);
    // Replaces _NET_WM_PID, so the window can stand for another application's.
    void setPid(std::uint32_t pid);
    // Asks the window manager to activate the window and waits (up to 5 s) until it is the active one and viewable.
    bool waitUntilActive();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_root = 0;
};
