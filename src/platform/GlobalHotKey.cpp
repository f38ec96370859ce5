#include "platform/GlobalHotKey.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <deque>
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

// Reads kept while no press comes to prune them: more than enough for the changes one busy moment may queue.
constexpr qsizetype keptReads = 32;

// Whether the server handled the request of sequence number `request` after it sent the event whose full sequence
// number (the last request it had handled then, as xcb widens it) is `event`. The difference keeps its sign across a
// wrap.
bool handledAfter(std::uint32_t request, std::uint32_t event)
{
    return static_cast<std::int32_t>(request - event) > 0;
}

bool isPropertyChange(const xcb_generic_event_t* event, xcb_window_t window, xcb_atom_t property)
{
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    return (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == window && change->atom == property;
}

} // namespace

GlobalHotKey::GlobalHotKey(Handler handler, const QString& displayName, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_display(X11Display::open(displayName))
{
    if (!m_display) {
        Log::daror(QStringLiteral("no X11 display: global hot keys are off (under Wayland they need XWayland)"));
        return;
    }
    xcb_connection_t* connection = m_display->connection();
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });

    // The application in front at a press is what the look at the screen goes by, and by the time the press is
    // handled another window (ours, activating) may be in front: every change of the active window is noted on this
    // connection, in order with the presses.
    static constexpr char activeWindowName[] = "_NET_ACTIVE_WINDOW";
    if (auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof activeWindowName - 1, activeWindowName), nullptr)) {
        m_activeWindowAtom = reply->atom;
        std::free(reply);
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, m_display->root(), XCB_CW_EVENT_MASK, &mask);
    readFrontmost();
    // Events the replies above queued get no socket notice of their own.
    QMetaObject::invokeMethod(this, &GlobalHotKey::readEvents, Qt::QueuedConnection);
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
    // The checks above were round trips, so the key is held from here on: a press after this line reaches us.
    Log::daror(QStringLiteral("hot key %1: Ctrl+Shift+%2 registered")
                   .arg(nameOf(identifier), QChar(QChar::fromLatin1(char(*keysym)).toUpper())));
    // As in the constructor: the replies above may have queued events.
    QMetaObject::invokeMethod(this, &GlobalHotKey::readEvents, Qt::QueuedConnection);
    return true;
}

void GlobalHotKey::readFrontmost()
{
    // One round trip, at every change of the active window: the window alone.
    FrontmostRead read;
    read.window = m_display->activeWindowProperty(&read.sequence);
    // A window manager naming no window for a moment (switching between two): the window with the keyboard focus
    // then, if any.
    if (read.window == 0u)
        read.window = m_display->focusWindow();
    m_reads.append(read);
    if (m_reads.size() > keptReads)
        m_reads.removeFirst();
}

FrontmostContext GlobalHotKey::applicationOf(const FrontmostRead& read) const
{
    // Without an active window named (a window manager that never names one), the window with the keyboard focus:
    // read as the press is handled, the nearest to it this connection can tell.
    const X11Display::WindowId window = read.window ? *read.window : m_display->focusWindow();
    FrontmostContext context;
    if (!window)
        return context;
    const std::optional<X11Display::Client> client = m_display->clientOf(window);
    if (!client) {
        // Gone by now: which application it was of cannot be told, so it may be an excluded one.
        context.windowID = window;
        context.unreadable = true;
        return context;
    }
    context.windowID = client->window;
    context.applicationID = client->names.value(1);
    context.processID = client->pid;
    return context;
}

std::optional<FrontmostContext> GlobalHotKey::frontmostAtPress() const
{
    if (!m_display)
        return std::nullopt;
    if (m_atPress)
        return m_atPress;
    FrontmostContext front;
    front.windowID = m_reads.constLast().window.value_or(0);
    return front;
}

const GlobalHotKey::FrontmostRead& GlobalHotKey::frontmostAt(std::optional<std::uint32_t> nextChange)
{
    // In front at the press is what the last change notice before it named; every such notice has been handled, each
    // followed by a read. A read shows exactly that when the server made it after that notice and before the first
    // one after the press: no change lies between the two. Where the notices came faster than the reads, each read
    // may have followed a change after the press; the first one after the last change before the press is then the
    // nearest to the press there is. A read from before that change, though made before the press, is out of date.
    const auto afterLastChange = [this](const FrontmostRead& read) {
        return !m_lastChange || handledAfter(read.sequence, *m_lastChange);
    };
    qsizetype first = -1;
    qsizetype exact = -1;
    for (qsizetype i = 0; i < m_reads.size(); ++i) {
        if (!afterLastChange(m_reads[i]))
            continue;
        if (first < 0)
            first = i;
        if (!nextChange || !handledAfter(m_reads[i].sequence, *nextChange))
            exact = i;
    }
    if (first < 0)
        first = m_reads.size() - 1;
    const qsizetype chosen = exact >= 0 ? exact : first;
    // Older reads are of no later press: its last change is this one or a newer one.
    m_reads.remove(0, first);
    return m_reads[chosen - first];
}

void GlobalHotKey::readEvents()
{
    xcb_connection_t* connection = m_display->connection();
    // Taken off the connection ahead of their turn, so a press can look at the change notices that followed it.
    std::deque<xcb_generic_event_t*> pending;
    const auto take = [&](bool received) {
        while (xcb_generic_event_t* event =
                   received ? xcb_poll_for_queued_event(connection) : xcb_poll_for_event(connection))
            pending.push_back(event);
    };
    take(false);
    while (!pending.empty()) {
        xcb_generic_event_t* event = pending.front();
        pending.pop_front();
        const uint8_t type = event->response_type & 0x7f;
        if (isPropertyChange(event, m_display->root(), m_activeWindowAtom)) {
            m_lastChange = event->full_sequence;
            readFrontmost();
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            const unsigned state =
                press->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
            for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
                if (it->keycode == press->detail && it->modifiers == state && m_handler) {
                    // Whatever the server sent before the reads made so far has arrived with their replies.
                    take(true);
                    const auto next =
                        std::find_if(pending.cbegin(), pending.cend(), [&](const xcb_generic_event_t* later) {
                            return isPropertyChange(later, m_display->root(), m_activeWindowAtom);
                        });
                    const FrontmostRead& front = frontmostAt(
                        next == pending.cend() ? std::nullopt : std::optional<std::uint32_t>((*next)->full_sequence));
                    m_atPress = applicationOf(front);
                    m_handler(Identifier(it.key()));
                    m_atPress.reset();
                }
            }
        }
        std::free(event);
        if (pending.empty())
            take(false);
    }
    if (xcb_connection_has_error(connection))
        m_notifier->setEnabled(false);
}
