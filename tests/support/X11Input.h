#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>

#include "platform/X11Display.h"

// Drives an X display as a person would, through the XTEST extension: key chords, typing, pointer clicks; and finds
// top-level windows by title, their place on screen and their pixels. Every input call flushes and then waits for
// the server to have handled it, so the event is on its way to the receiving client when the call returns; the
// receiver still needs its event loop run (waitUntil in TestWait.h).
class X11Input
{
public:
    using WindowId = X11Display::WindowId;

    // X keysyms used by tests; printable ASCII characters are their own keysyms.
    enum Key : unsigned
    {
        Return = 0xff0d,
        Tab = 0xff09,
        BackSpace = 0xff08,
        Escape = 0xff1b,
        ShiftL = 0xffe1,
        ControlL = 0xffe3,
        AltL = 0xffe9,
        CapsLock = 0xffe5,
        Left = 0xff51,
        Up = 0xff52,
        Right = 0xff53,
        Down = 0xff54,
    };

    // Nothing when the display cannot be opened or has no XTEST extension.
    static std::unique_ptr<X11Input> open(const QString& displayName);
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    const X11Display& display() const { return *m_display; }

    // False when the keysym has no key in the current layout or the server refused the event.
    bool keyDown(unsigned keysym);
    bool keyUp(unsigned keysym);
    // Presses the keys in order and releases them in reverse, as a person plays a shortcut: {ControlL, ShiftL, 'k'}.
    bool pressChord(const QList<unsigned>& keysyms);
    // Types printable ASCII ('\n' is Return, '\t' Tab), holding Shift where the layout needs it; stops at the first
    // character it cannot type. Expects Caps Lock off.
    bool typeText(const QString& text);
    bool capsLockOn() const;
    // Taps Caps Lock when its state differs; true when the state is as asked afterwards.
    bool setCapsLock(bool on);

    // Root coordinates.
    bool moveTo(QPoint position);
    // A press of the button last pressed, near where it was and within a double-click interval of it, would make a
    // double click of the two, which a widget takes in place of the second press: it first waits that interval out,
    // as a person's separate clicks are apart.
    bool buttonDown(int button = 1);
    bool buttonUp(int button = 1);
    bool click(QPoint position, int button = 1);
    QPoint pointer() const;

    // The managed top-level window whose title (_NET_WM_NAME, else WM_NAME) equals title, topmost first; 0 when
    // there is none.
    WindowId findWindow(const QString& title) const;
    // Runs the event loop (so this process's own windows can appear) until such a window is viewable; 0 on
    // time-out.
    WindowId waitForWindow(const QString& title, int milliseconds = 10000) const;
    // Root coordinates of the window's inside; empty when it is gone.
    QRect geometry(WindowId window) const;
    // What the screen shows in the window's rectangle (other windows on top included); null when it is gone.
    QImage grab(WindowId window) const;

    // One round trip: every request sent before has been handled.
    bool sync() const;

private:
    struct Keys;
    X11Input(std::unique_ptr<X11Display> display);
    bool fake(unsigned char type, unsigned char detail, QPoint position = {});
    // The key for a keysym and whether Shift must be held for it.
    bool keyFor(unsigned keysym, unsigned char& keycode, bool& shifted) const;
    bool key(unsigned keysym, bool down);

    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<Keys> m_keys;
    // The last press: when, which button, where.
    QElapsedTimer m_lastPress;
    int m_lastButton = 0;
    QPoint m_lastPressAt;
};
