#include "platform/GlobalHotKey.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <xcb/xcb.h>

#include "platform/X11Display.h"
#include "util/Log.h"

namespace {

QString nameOf(GlobalHotKey::Identifier identifier)
{
    return identifier == GlobalHotKey::Identifier::openChat ? QStringLiteral("openChat")
                                                            : QStringLiteral("lookAtScreen");
}

// Caps Lock and Num Lock must not disable the key, so each grab is repeated with them.
constexpr uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

} // namespace

GlobalHotKey::GlobalHotKey(Handler handler, const QString& displayName, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_display(X11Display::open(displayName))
{
    if (!m_display) {
        Log::daror(QStringLiteral("no X11 display: global hot keys are off (under Wayland they need XWayland)"));
        return;
    }
    m_notifier =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_display->connection()), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

GlobalHotKey::~GlobalHotKey()
{
    if (!m_display)
        return;
    for (const Grab& grab : std::as_const(m_grabs)) {
        for (uint16_t lock : lockVariants)
            xcb_ungrab_key(m_display->connection(), static_cast<xcb_keycode_t>(grab.keycode), m_display->root(),
                           static_cast<uint16_t>(grab.modifiers | lock));
    }
    xcb_flush(m_display->connection());
}

std::optional<unsigned> GlobalHotKey::keysymForKeyCode(unsigned keyCode)
{
    switch (keyCode) {
    case 40:
        return 0x6b; // k
    case 37:
        return 0x6c; // l
    default:
        return std::nullopt;
    }
}

std::optional<unsigned> GlobalHotKey::x11Keycode(unsigned keysym) const
{
    xcb_connection_t* connection = m_display->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<unsigned> found;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    for (int i = 0; i < count && !found; ++i) {
        for (int j = 0; j < perCode; ++j) {
            if (syms[i * perCode + j] == keysym) {
                found = unsigned(setup->min_keycode + i);
                break;
            }
        }
    }
    std::free(reply);
    return found;
}

bool GlobalHotKey::registerKey(Identifier identifier, unsigned keyCode, unsigned modifiers)
{
    if (!m_display)
        return false;
    const auto keysym = keysymForKeyCode(keyCode);
    const auto keycode = keysym ? x11Keycode(*keysym) : std::nullopt;
    if (!keycode) {
        Log::daror(
            QStringLiteral("hot key %1: key code %2 has no key on this keyboard").arg(nameOf(identifier)).arg(keyCode));
        return false;
    }
    uint16_t mask = 0;
    if (modifiers & commandModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & shiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;

    xcb_connection_t* connection = m_display->connection();
    bool held = false;
    for (uint16_t lock : lockVariants) {
        xcb_void_cookie_t cookie =
            xcb_grab_key_checked(connection, 1, m_display->root(), mask | lock, static_cast<xcb_keycode_t>(*keycode),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            held = true;
            std::free(error);
        }
    }
    if (held) {
        for (uint16_t lock : lockVariants)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(*keycode), m_display->root(), mask | lock);
        xcb_flush(connection);
        Log::daror(QStringLiteral("hot key %1: Ctrl+Shift+%2 is held by another program; it stays unregistered")
                       .arg(nameOf(identifier), QChar(QChar::fromLatin1(char(*keysym)).toUpper())));
        return false;
    }
    m_grabs.insert(int(identifier), Grab{*keycode, mask});
    return true;
}

void GlobalHotKey::readEvents()
{
    xcb_connection_t* connection = m_display->connection();
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const unsigned state =
                press->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
            for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
                if (it->keycode == press->detail && it->modifiers == state && m_handler)
                    m_handler(Identifier(it.key()));
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection))
        m_notifier->setEnabled(false);
}
