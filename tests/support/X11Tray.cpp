#include "support/X11Tray.h"

#include <xcb/xcb.h>

#include <QList>
#include <cstdlib>
#include <set>

#include "support/PrivateX11Display.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"

namespace X11Tray {

namespace {

using WindowId = X11Display::WindowId;

template <typename T> struct Freed
{
    T* reply;
    ~Freed() { std::free(reply); }
    T* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

QList<WindowId> childrenOf(xcb_connection_t* c, WindowId window)
{
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    QList<WindowId> out;
    if (!tree)
        return out;
    const xcb_window_t* ids = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i)
        out << ids[i];
    return out;
}

WindowId trayOwner(xcb_connection_t* c)
{
    const char name[] = "_NET_SYSTEM_TRAY_S0";
    Freed<xcb_intern_atom_reply_t> atom{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr)};
    if (!atom)
        return XCB_WINDOW_NONE;
    Freed<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)};
    return owner ? owner->owner : WindowId(XCB_WINDOW_NONE);
}

} // namespace

bool running(const X11Display& display)
{
    return trayOwner(display.connection()) != XCB_WINDOW_NONE;
}

WindowId iconOf(const X11Display& display, qint64 pid)
{
    const QList<WindowId> managed = display.clientWindows();
    QList<WindowId> pending;
    for (WindowId top : childrenOf(display.connection(), display.root()))
        pending << childrenOf(display.connection(), top);
    while (!pending.isEmpty()) {
        const WindowId window = pending.takeFirst();
        if (display.windowPid(window) == pid && !managed.contains(window) && display.isViewable(window))
            return window;
        pending << childrenOf(display.connection(), window);
    }
    return 0;
}

WindowId openMenuOf(const X11Display& display, qint64 pid)
{
    xcb_connection_t* c = display.connection();
    WindowId found = 0;
    for (WindowId window : childrenOf(c, display.root())) {
        Freed<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr)};
        if (!attributes || !attributes->override_redirect || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (display.windowPid(window) == pid && display.windowGeometry(window).height() > 60)
            found = window;
    }
    return found;
}

bool keyboardGrabbed(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    // The server's time, from the notice of a change to a window of our own.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, window, display.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    xcb_timestamp_t now = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool notice = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                            reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window;
        if (notice)
            now = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (notice)
            break;
    }
    xcb_destroy_window(c, window);
    // A grab dated after the server's time is refused, as AlreadyGrabbed while another client holds the keyboard
    // and as InvalidTime otherwise: this look never takes the keyboard, so a menu grabbing it that moment gets it.
    const xcb_timestamp_t later = now + (1u << 30);
    Freed<xcb_grab_keyboard_reply_t> grab{xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, display.root(), later, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr)};
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    return grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
}

bool openMenu(X11Input& input, qint64 pid, int button, QString* why)
{
    const auto failed = [why](const char* what) {
        if (why)
            *why = QString::fromLatin1(what);
        return false;
    };
    const X11Display& display = input.display();
    if (!waitUntil([&] { return openMenuOf(display, pid) == 0; }))
        return failed("the menu open before did not close");
    WindowId icon = 0;
    if (!waitUntil([&] { return (icon = iconOf(display, pid)) != 0; }, 60000))
        return failed("the program's icon is not in the tray");
    const QRect frame = display.windowGeometry(icon);
    if (frame.isEmpty() || !input.click(frame.center(), button))
        return failed("the icon could not be clicked");
    if (!waitUntil([&] { return openMenuOf(display, pid) != 0; }))
        return failed("no menu opened on the click");
    if (!waitUntil([&] { return keyboardGrabbed(display); }))
        return failed("the menu opened but did not take the keyboard");
    return true;
}

} // namespace X11Tray

using X11Tray::childrenOf;
using X11Tray::Freed;
using X11Tray::trayOwner;
using WindowId = X11Display::WindowId;

namespace {

xcb_window_t screenRoot(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

X11MinimalTray::X11MinimalTray(const QString& displayName, X11Display::WindowId parent, const QRect& place,
                               std::uint32_t rgb, bool ownerApart)
    : m_connection(xcb_connect(displayName.toLocal8Bit().constData(), nullptr)),
      m_ownerConnection(ownerApart ? xcb_connect(displayName.toLocal8Bit().constData(), nullptr) : m_connection)
{
    xcb_connection_t* c = m_connection;
    if (xcb_connection_has_error(c) || xcb_connection_has_error(m_ownerConnection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_window = xcb_generate_id(c);
    // On the root it stands for a panel of its own, which no window manager moves.
    const std::uint32_t values[] = {rgb, parent ? 0u : 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, parent ? parent : screen->root, std::int16_t(place.x()),
                      std::int16_t(place.y()), std::uint16_t(place.width()), std::uint16_t(place.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                      values);
    xcb_map_window(c, m_window);
    // Shown before the selection is taken: an icon docks into it at once.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    c = m_ownerConnection;
    m_owner = xcb_generate_id(c);
    xcb_create_window(c, 0, m_owner, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      0, nullptr);
    const xcb_atom_t selection = internAtom(c, "_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(c, m_owner, selection, XCB_CURRENT_TIME);
    m_running = trayOwner(c) == m_owner;
    if (!m_running)
        return;
    // Announced as the protocol asks, so that an icon waiting for a tray docks now.
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = internAtom(c, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = m_owner;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    const xcb_atom_t opcode = internAtom(c, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_flush(c);
    m_thread = std::thread([this, opcode] {
        std::set<xcb_window_t> docked;
        while (xcb_generic_event_t* event = xcb_wait_for_event(m_ownerConnection)) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            const bool isMessage = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
            // SYSTEM_TRAY_REQUEST_DOCK; a repeat for an icon already taken is ignored.
            if (isMessage && message->type == opcode && message->data.data32[1] == 0 &&
                docked.insert(message->data.data32[2]).second) {
                const xcb_window_t icon = message->data.data32[2];
                const int slot = int(docked.size()) - 1;
                // In the save-set, as trays keep their icons: an icon outlives the tray.
                xcb_change_save_set(m_connection, XCB_SET_MODE_INSERT, icon);
                xcb_reparent_window(m_connection, icon, m_window, std::int16_t(2 + slot * 24), 2);
                const std::uint32_t size[] = {22, 22};
                xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_map_window(m_connection, icon);
                xcb_flush(m_connection);
            }
            std::free(event);
            if (isMessage && m_stop)
                break;
        }
    });
}

X11MinimalTray::~X11MinimalTray()
{
    if (m_thread.joinable()) {
        m_stop = true;
        // Wakes the thread: a message to a window of its own comes to it.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = m_owner;
        xcb_send_event(m_ownerConnection, 0, m_owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(m_ownerConnection);
        m_thread.join();
    }
    if (m_ownerConnection != m_connection)
        xcb_disconnect(m_ownerConnection);
    xcb_disconnect(m_connection);
}

bool X11MinimalTray::raise()
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // A round trip: the server has done both once it answers.
    return m_window && isViewable(m_connection, m_window);
}

const char* toString(TrayPlace place)
{
    switch (place) {
    case TrayPlace::minimalInPanel:
        return "a minimal tray inside another client's panel";
    case TrayPlace::minimalOnRoot:
        return "a minimal tray on the root";
    case TrayPlace::trayerInPanel:
        return "trayer swallowed by another client's panel";
    case TrayPlace::minimalOwnedApartInPanel:
        return "a minimal tray inside a panel, its selection owned through a second connection";
    case TrayPlace::minimalDeepInPanel:
        return "a minimal tray deep inside a panel, its icons 17 levels below the root";
    }
    return "?";
}

std::unique_ptr<X11TrayScene> X11TrayScene::start(TrayPlace place, QSize screen, const QRect& panel)
{
    const std::uint32_t panelColour = 0x00707070, trayColour = 0x00202060, appletColour = 0x00c0c0c0;
    std::unique_ptr<X11TrayScene> scene(new X11TrayScene);
    scene->m_display = PrivateX11Display::start(screen, 24, place == TrayPlace::trayerInPanel);
    if (!scene->m_display)
        return nullptr;
    const QString name = scene->m_display->name();
    scene->m_connection = xcb_connect(name.toLocal8Bit().constData(), nullptr);
    xcb_connection_t* c = scene->m_connection;
    if (xcb_connection_has_error(c))
        return nullptr;
    // The window manager announces itself before it takes the windows already there, and until it has it may take a
    // window mapped meanwhile wherever it lies by then (an icon the tray took from the root) or drop a request to map
    // one. It is ready once it has framed a window of this connection's, asked again now and then; the connection
    // lives on, so no icon is given that window's id while the window manager may still list it.
    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screenRoot(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    int poll = 0;
    const bool ready = waitUntil([&] {
        if (poll++ % 25 == 0) {
            xcb_map_window(c, probe);
            xcb_flush(c);
        }
        Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr)};
        return tree && tree->parent != screenRoot(c);
    });
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (!ready)
        return nullptr;
    // Room for four icons, in panel coordinates.
    const QRect trayPlace(8, (panel.height() - 26) / 2, 4 * 24 + 4, 26);
    if (place == TrayPlace::minimalOnRoot) {
        scene->m_tray = std::make_unique<X11MinimalTray>(name, 0, trayPlace.translated(panel.topLeft()), trayColour);
        if (!scene->m_tray->running())
            return nullptr;
        return scene;
    }

    scene->m_panel = std::make_unique<X11PopupWindow>(
        name, X11PopupWindow::Ties{"quillmere-panel", "QuillmerePanel", 0, 0}, panel, panelColour);
    if (!scene->m_panel->id())
        return nullptr;
    const QRect applet(panel.width() - 32, (panel.height() - 24) / 2, 24, 24);
    scene->m_applet = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, scene->m_applet, scene->m_panel->id(), std::int16_t(applet.x()),
                      std::int16_t(applet.y()), std::uint16_t(applet.width()), std::uint16_t(applet.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &appletColour);
    const QByteArray classBytes("clock\0Clock\0", 12);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, scene->m_applet, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(classBytes.size()), classBytes.constData());
    xcb_map_window(c, scene->m_applet);
    if (!isViewable(c, scene->m_applet))
        return nullptr;
    scene->m_appletPlace = applet.translated(panel.topLeft());

    if (place != TrayPlace::trayerInPanel) {
        // The panel's own windows, one in the other, each as large as the panel: the tray's window is the 16th level
        // below the root, its icons the 17th.
        xcb_window_t holder = scene->m_panel->id();
        for (int level = 2; place == TrayPlace::minimalDeepInPanel && level < 16; ++level) {
            const xcb_window_t inner = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, inner, holder, 0, 0, std::uint16_t(panel.width()),
                              std::uint16_t(panel.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL, &panelColour);
            xcb_map_window(c, inner);
            holder = inner;
        }
        // The applet stays on top of them.
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, scene->m_applet, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        if (!isViewable(c, holder))
            return nullptr;
        scene->m_tray = std::make_unique<X11MinimalTray>(name, holder, trayPlace, trayColour,
                                                         place == TrayPlace::minimalOwnedApartInPanel);
        if (!scene->m_tray->running())
            return nullptr;
        return scene;
    }

    // trayer, once it owns the tray; taken into the panel once the icons are docked.
    if (!waitUntil([&] { return trayOwner(c) != XCB_WINDOW_NONE; }, 20000))
        return nullptr;
    scene->m_swallowTrayer = true;
    scene->m_trayerAt = QPoint(trayPlace.x(), (panel.height() - 24) / 2);
    return scene;
}

bool X11TrayScene::dock(const QList<X11DockedIcon*>& icons)
{
    for (X11DockedIcon* icon : icons)
        if (!icon->dock())
            return false;
    if (!m_swallowTrayer)
        return true;
    m_swallowTrayer = false;
    // trayer's window, reparented into the panel by the panel's client, which shows it there once the window manager
    // has let go of it (a window manager that framed it unmaps it and puts it back where it first was as it lets go).
    // Only now: trayer moves its window to the screen's edge, in whatever window it lies, as its icons change.
    xcb_connection_t* c = m_connection;
    const std::unique_ptr<X11Display> display = X11Display::open(m_display->name());
    if (!display)
        return false;
    const std::uint32_t mask = xcb_get_setup(c)->resource_id_mask;
    const WindowId owner = trayOwner(c);
    WindowId trayer = 0;
    // Its panel window, on the root or inside the window manager's frame.
    for (const WindowId top : childrenOf(c, display->root()))
        for (const WindowId window : QList<WindowId>{top} + childrenOf(c, top))
            if (owner && (window & ~mask) == (owner & ~mask) &&
                display->windowNames(window) == QStringList{"panel", "trayer"})
                trayer = window;
    if (!trayer)
        return false;
    const WindowId panel = m_panel->id();
    const QPoint at = m_trayerAt;
    m_panel->raise();
    xcb_reparent_window(c, trayer, panel, std::int16_t(at.x()), std::int16_t(at.y()));
    xcb_flush(c);
    return waitUntil(
        [&] {
            Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, trayer), nullptr)};
            if (!tree || tree->parent != panel || display->clientWindows().contains(trayer))
                return false;
            if (display->isViewable(trayer) &&
                display->windowGeometry(trayer).topLeft() == display->windowGeometry(panel).topLeft() + at)
                return true;
            const std::uint32_t place[] = {std::uint32_t(at.x()), std::uint32_t(at.y())};
            xcb_configure_window(c, trayer, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
            xcb_map_window(c, trayer);
            xcb_flush(c);
            return false;
        },
        20000);
}

bool X11TrayScene::endTray()
{
    if (!m_tray)
        return false;
    const WindowId window = m_tray->window();
    m_tray.reset();
    // Its windows go once the server has closed its connection, after it has put the icons in their place.
    return waitUntil([&] {
        Freed<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr)};
        return !tree;
    });
}

bool X11TrayScene::replaceTray(const QRect& place)
{
    m_secondTray = std::make_unique<X11MinimalTray>(m_display->name(), 0, place, 0x00206020);
    return m_secondTray->running();
}

X11TrayScene::~X11TrayScene()
{
    m_secondTray.reset();
    m_tray.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
    m_panel.reset();
}

QString X11TrayScene::displayName() const
{
    return m_display->name();
}

X11Display::WindowId X11TrayScene::top() const
{
    return m_panel ? m_panel->id() : m_tray->window();
}

bool X11TrayScene::raise()
{
    return m_panel ? m_panel->raise() : m_tray && m_tray->raise();
}

const char* toString(IconFate fate)
{
    switch (fate) {
    case IconFate::docked:
        return "docked";
    case IconFate::leftByItsTray:
        return "left in the panel by its tray as the tray ended";
    case IconFate::leftInAReplacedTray:
        return "left in a tray another tray took the selection from";
    case IconFate::heldByAHelper:
        return "held by a helper program's window docked in its place";
    }
    return "?";
}

QList<IconScene> everyIconScene()
{
    return {{TrayPlace::minimalInPanel, IconFate::docked},
            {TrayPlace::minimalOnRoot, IconFate::docked},
            {TrayPlace::trayerInPanel, IconFate::docked},
            {TrayPlace::minimalOwnedApartInPanel, IconFate::docked},
            {TrayPlace::minimalDeepInPanel, IconFate::docked},
            {TrayPlace::minimalInPanel, IconFate::leftByItsTray},
            {TrayPlace::minimalInPanel, IconFate::leftInAReplacedTray},
            {TrayPlace::minimalInPanel, IconFate::heldByAHelper}};
}

std::string toString(const IconScene& scene)
{
    return std::string(toString(scene.place)) + ", " + toString(scene.fate);
}

std::unique_ptr<X11SceneIcons> X11SceneIcons::place(X11TrayScene& scene, IconFate fate, const QList<Icon>& icons)
{
    const QString name = scene.displayName();
    std::unique_ptr<X11SceneIcons> placed(new X11SceneIcons);
    QList<X11DockedIcon*> docking;
    for (qsizetype i = 0; i < icons.size(); ++i) {
        // A helper of its own for each, grey round the window it holds.
        const X11PopupWindow::Ties helper{"trayhelper", "TrayHelper", std::uint32_t(4300 + i), 0};
        placed->m_docked.push_back(
            std::make_unique<X11DockedIcon>(name, fate == IconFate::heldByAHelper ? helper : icons[i].ties,
                                            fate == IconFate::heldByAHelper ? 0x00909090u : icons[i].rgb));
        docking << placed->m_docked.back().get();
    }
    if (!scene.dock(docking))
        return nullptr;
    switch (fate) {
    case IconFate::docked:
        break;
    case IconFate::leftByItsTray:
        if (!scene.endTray())
            return nullptr;
        break;
    case IconFate::leftInAReplacedTray:
        if (!scene.replaceTray(QRect(0, 0, 100, 26)))
            return nullptr;
        break;
    case IconFate::heldByAHelper:
        for (qsizetype i = 0; i < icons.size(); ++i) {
            placed->m_held.push_back(std::make_unique<X11ChildWindow>(
                name, placed->m_docked[size_t(i)]->id(), icons[i].ties, QRect(3, 3, 16, 16), icons[i].rgb));
            if (!placed->m_held.back()->id())
                return nullptr;
        }
        break;
    }
    // Each shows where it came to lie.
    const std::unique_ptr<X11Display> display = X11Display::open(name);
    if (!display)
        return nullptr;
    for (const X11Display::WindowId window : placed->windows())
        if (!display->isViewable(window))
            return nullptr;
    return placed;
}

QList<X11Display::WindowId> X11SceneIcons::windows() const
{
    QList<X11Display::WindowId> windows;
    if (!m_held.empty()) {
        for (const auto& held : m_held)
            windows << held->id();
        return windows;
    }
    for (const auto& docked : m_docked)
        windows << docked->id();
    return windows;
}
