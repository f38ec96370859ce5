/*
 * Turns keysyms, buttons and positions into XTEST events on a connection of its own, and reads
 * pointer, lock and window state back from the server. A key goes from keysym to keycode through a
 * symbol table, then out as one checked request; chords and typed text are built from such single
 * presses. A refusal at the lowest step comes back up as false. Button presses share a record of
 * the last press, which keeps separate clicks from merging.
 */
#include "support/X11Input.h"

#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include "support/TestWait.h"

struct X11Input::Keys
{
    xcb_key_symbols_t* symbols = nullptr;
};

std::unique_ptr<X11Input> X11Input::open(const QString& displayName)
{
    auto display = X11Display::open(displayName);
    if (!display)
        return nullptr;
    // The reply belongs to the connection's cache, so unlike the other replies here it must not be
    // freed.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(display->connection(), &xcb_test_id);
    if (!xtest || !xtest->present)
        return nullptr;
    return std::unique_ptr<X11Input>(new X11Input(std::move(display)));
}

X11Input::X11Input(std::unique_ptr<X11Display> display)
    : m_display(std::move(display)), m_keys(std::make_unique<Keys>())
{
    m_keys->symbols = xcb_key_symbols_alloc(m_display->connection());
}

X11Input::~X11Input()
{
    // This body runs before m_display is destroyed, so the table goes while its connection is
    // still open.
    xcb_key_symbols_free(m_keys->symbols);
}

bool X11Input::sync() const
{
    xcb_connection_t* connection = m_display->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return !xcb_connection_has_error(connection);
}

bool X11Input::fake(unsigned char type, unsigned char detail, QPoint position)
{
    xcb_connection_t* connection = m_display->connection();
    const xcb_void_cookie_t cookie =
        xcb_test_fake_input_checked(connection, type, detail, XCB_CURRENT_TIME, m_display->root(),
                                    std::int16_t(position.x()), std::int16_t(position.y()), 0);
    // The check is a round trip, so the server has handled the event when it returns.
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        return false;
    }
    // A broken connection also yields a null error, so it needs a test of its own.
    return !xcb_connection_has_error(connection);
}

bool X11Input::keyFor(unsigned keysym, unsigned char& keycode, bool& shifted) const
{
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(m_keys->symbols, keysym);
    if (!codes)
        return false;
    bool found = false;
    for (const xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL && !found; ++code) {
        // Column 0 is the plain key and column 1 the key with Shift. On a US layout the key for
        // 'A' (0x41) has 'a' (0x61) in column 0 and 'A' in column 1, so shifted becomes true. A
        // keysym found only in further columns counts as missing.
        for (int column : {0, 1}) {
            if (xcb_key_symbols_get_keysym(m_keys->symbols, *code, column) == keysym) {
                keycode = *code;
                shifted = column == 1;
                found = true;
                break;
            }
        }
    }
    std::free(codes);
    return found;
}

bool X11Input::key(unsigned keysym, bool down)
{
    unsigned char keycode = 0;
    // Not used further: on a US layout 'K' presses the same key as 'k', and holding Shift is left
    // to the caller.
    bool shifted = false;
    if (!keyFor(keysym, keycode, shifted))
        return false;
    return fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
}

bool X11Input::keyDown(unsigned keysym)
{
    return key(keysym, true);
}

bool X11Input::keyUp(unsigned keysym)
{
    return key(keysym, false);
}

bool X11Input::pressChord(const QList<unsigned>& keysyms)
{
    qsizetype pressed = 0;
    bool ok = true;
    for (; pressed < keysyms.size() && ok; ++pressed)
        ok = keyDown(keysyms[pressed]);
    // The loop also counted the press that failed. With {ControlL, ShiftL, 'k'} and 'k' refused,
    // pressed is 3 here and becomes 2, so ShiftL and then ControlL come up. keyUp stands before &&
    // so that it runs although ok is already false.
    if (!ok)
        --pressed;
    // Whatever went down comes up again, so a failure leaves no key held on the shared display.
    while (pressed > 0)
        ok = keyUp(keysyms[--pressed]) && ok;
    return ok;
}

bool X11Input::typeText(const QString& text)
{
    for (const QChar c : text) {
        unsigned keysym = 0;
        if (c == u'\n')
            keysym = Return;
        else if (c == u'\t')
            keysym = Tab;
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            keysym = c.unicode();
        unsigned char keycode = 0;
        bool shifted = false;
        // A keysym of 0 marks a character outside the typable range, such as 'é'; what came before
        // it stays typed.
        if (keysym == 0 || !keyFor(keysym, keycode, shifted))
            return false;
        QList<unsigned> chord;
        if (shifted)
            chord << ShiftL;
        chord << keysym;
        if (!pressChord(chord))
            return false;
    }
    return true;
}

bool X11Input::capsLockOn() const
{
    xcb_connection_t* connection = m_display->connection();
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, m_display->root()), nullptr);
    const bool on = reply && (reply->mask & XCB_MOD_MASK_LOCK);
    std::free(reply);
    return on;
}

bool X11Input::setCapsLock(bool on)
{
    if (capsLockOn() != on && !pressChord({CapsLock}))
        return false;
    return capsLockOn() == on;
}

bool X11Input::moveTo(QPoint position)
{
    // For motion, detail 0 means an absolute position and 1 a relative one.
    return fake(XCB_MOTION_NOTIFY, 0, position);
}

bool X11Input::buttonDown(int button)
{
    // Longer than Qt's double-click interval (400 ms) and distance (5 pixels). The receiver compares the server's
    // times of the two presses, which are at least this far apart once this process has waited it out.
    constexpr int doubleClickMs = 600;
    constexpr int doubleClickPixels = 8;
    const QPoint at = pointer();
    if (m_lastPress.isValid() && button == m_lastButton &&
        (at - m_lastPressAt).manhattanLength() <= doubleClickPixels) {
        // A press 200 ms after the last one waits 400 ms more; after 700 ms left is -100 and there
        // is no wait. The condition given to waitUntil never holds, so it runs to its time limit.
        const qint64 left = doubleClickMs - m_lastPress.elapsed();
        if (left > 0)
            waitUntil([] { return false; }, int(left));
    }
    m_lastPress.start();
    m_lastButton = button;
    m_lastPressAt = at;
    return fake(XCB_BUTTON_PRESS, static_cast<unsigned char>(button));
}

bool X11Input::buttonUp(int button)
{
    return fake(XCB_BUTTON_RELEASE, static_cast<unsigned char>(button));
}

bool X11Input::click(QPoint position, int button)
{
    return moveTo(position) && buttonDown(button) && buttonUp(button);
}

QPoint X11Input::pointer() const
{
    xcb_connection_t* connection = m_display->connection();
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, m_display->root()), nullptr);
    const QPoint at = reply ? QPoint(reply->root_x, reply->root_y) : QPoint();
    std::free(reply);
    return at;
}

X11Input::WindowId X11Input::findWindow(const QString& title) const
{
    const QList<WindowId> windows = m_display->clientWindows();
    // Backwards is topmost first only as long as clientWindows lists from bottom to top.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        if (m_display->windowTitle(*it) == title)
            return *it;
    }
    return 0;
}

X11Input::WindowId X11Input::waitForWindow(const QString& title, int milliseconds) const
{
    WindowId found = 0;
    waitUntil(
        [&] {
            found = findWindow(title);
            return found != 0 && m_display->isViewable(found);
        },
        milliseconds);
    // At time-out found can hold a window that has the title but is not viewable, so both are
    // tested again.
    return found != 0 && m_display->isViewable(found) ? found : 0;
}

QRect X11Input::geometry(WindowId window) const
{
    return m_display->windowGeometry(window);
}

QImage X11Input::grab(WindowId window) const
{
    const QRect area = geometry(window);
    return area.isEmpty() ? QImage() : m_display->grabRect(area);
}
