#include "platform/X11Display.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "platform/X11Compositing.h"

namespace {

template <typename T> struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Atoms are interned once per process; their numbers are the same for every connection to one server, but a test
// may talk to several servers, so the cache is keyed by connection.
// Never destroyed: exit() runs static destructors while worker threads (a capture, a screenshot) may still hold a
// display, as when Qt ends the program on a broken X connection.
struct AtomCache
{
    std::mutex lock;
    std::map<std::pair<xcb_connection_t*, std::string>, std::uint32_t> atoms;
};

AtomCache& atomCache()
{
    static AtomCache* cache = new AtomCache;
    return *cache;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t prop, xcb_atom_t type,
                                         std::uint32_t maxWords)
{
    if (prop == XCB_ATOM_NONE || window == XCB_WINDOW_NONE)
        return nullptr;
    auto cookie = xcb_get_property(c, 0, window, prop, type, 0, maxWords);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return nullptr;
    return reply;
}

// Text in a property typed UTF8_STRING is UTF-8. One typed STRING should be Latin-1 (ICCCM), yet Qt and Xt write
// UTF-8 bytes there for a name outside ASCII: bytes that are valid UTF-8 are read as UTF-8 (Latin-1 text almost never
// is), the rest as Latin-1. Every text read from a property goes through here.
QString propertyText(const QByteArray& bytes, bool utf8Typed)
{
    if (utf8Typed)
        return QString::fromUtf8(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// The text of a property of any text type, empty when it is unset or not 8-bit.
QString propertyText(xcb_get_property_reply_t* reply, xcb_atom_t utf8String)
{
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return {};
    const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    return propertyText(bytes, reply->type == utf8String);
}

// WM_CLASS is "instance\0class\0", as text of its type. Every reading of it goes through here.
QStringList classNames(xcb_get_property_reply_t* reply, xcb_atom_t utf8String)
{
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
        return {};
    const QByteArray bytes(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    const qsizetype split = bytes.indexOf('\0');
    if (split < 0)
        return {};
    QByteArray cls = bytes.mid(split + 1);
    if (const qsizetype end = cls.indexOf('\0'); end >= 0)
        cls.truncate(end);
    const bool utf8Typed = reply->type == utf8String;
    return {propertyText(bytes.left(split), utf8Typed), propertyText(cls, utf8Typed)};
}

std::optional<std::uint32_t> replyWord(xcb_get_property_reply_t* reply)
{
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

// The visuals with an alpha channel (32 bits deep, 24 of them colour): a window drawn in one may be see-through.
QSet<xcb_visualid_t> alphaVisuals(xcb_connection_t* c)
{
    QSet<xcb_visualid_t> visuals;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual)) {
                const std::uint32_t colour = visual.data->red_mask | visual.data->green_mask | visual.data->blue_mask;
                if (std::popcount(colour) < depth.data->depth)
                    visuals.insert(visual.data->visual_id);
            }
        }
    }
    return visuals;
}

// _NET_WM_WINDOW_OPACITY below full (0xffffffff); unset is opaque.
bool translucent(xcb_get_property_reply_t* opacity)
{
    const std::optional<std::uint32_t> value = replyWord(opacity);
    return value && *value != 0xffffffffu;
}

// The children a QueryTree reply lists. Its count field is 16 bits wide, so a window with more children than that
// gives a count cut short; the reply's length, in 4-byte units, holds them all.
std::pair<const xcb_window_t*, int> treeChildren(const xcb_query_tree_reply_t* reply)
{
    return {xcb_query_tree_children(reply), int(std::min<std::uint32_t>(reply->length, INT32_MAX))};
}

// The pixels of a rectangle of a window or pixmap, in the common 24/32-bit true-colour layout (four bytes a pixel, BGRX
// in memory); a null image for any other, or when the server refuses the read.
QImage readImage(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& area)
{
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x()),
                                static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                                static_cast<std::uint16_t>(area.height()), ~0u);
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, nullptr));
    if (!reply)
        return {};
    if (reply->depth != 24 && reply->depth != 32)
        return {};
    const int length = xcb_get_image_data_length(reply.get());
    const qsizetype stride = qsizetype(area.width()) * 4;
    if (length < stride * area.height())
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    const auto* data = xcb_get_image_data(reply.get());
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(image.scanLine(y), data + y * stride, size_t(stride));
    return image;
}

} // namespace

struct X11Display::Composer
{
    struct Format
    {
        xcb_render_pictformat_t id = XCB_NONE;
        bool alpha = false;
    };
    // False when the server lacks what composing takes.
    bool usable = false;
    // Each visual's Render format.
    QHash<xcb_visualid_t, Format> visuals;
    // 24-bit x8r8g8b8: the picture is composed in it and read in the layout screenPixels reads.
    xcb_render_pictformat_t rgb24 = XCB_NONE;
    xcb_visualid_t rootVisual = XCB_NONE;
};

std::unique_ptr<X11Display> X11Display::open(const QString& displayName)
{
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return nullptr;
    }
    const QSize size(it.data->width_in_pixels, it.data->height_in_pixels);
    return std::unique_ptr<X11Display>(new X11Display(c, screenNumber, it.data->root, size));
}

X11Display::X11Display(xcb_connection_t* connection, int screenNumber, WindowId root, QSize screenSize)
    : m_connection(connection), m_screenNumber(screenNumber), m_root(root), m_screenSize(screenSize)
{
}

X11Display::~X11Display()
{
    {
        AtomCache& cache = atomCache();
        std::lock_guard lock(cache.lock);
        for (auto it = cache.atoms.begin(); it != cache.atoms.end();)
            it = it->first.first == m_connection ? cache.atoms.erase(it) : std::next(it);
    }
    xcb_disconnect(m_connection);
}

bool X11Display::hasError() const
{
    return xcb_connection_has_error(m_connection) != 0;
}

std::uint32_t X11Display::atom(const char* name) const
{
    AtomCache& cache = atomCache();
    std::lock_guard lock(cache.lock);
    const auto key = std::make_pair(m_connection, std::string(name));
    if (auto it = cache.atoms.find(key); it != cache.atoms.end())
        return it->second;
    auto cookie = xcb_intern_atom(m_connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
    const std::uint32_t value = reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
    // Only existing atoms are cached as such; a missing one may be created later by the window manager.
    if (value != XCB_ATOM_NONE)
        cache.atoms[key] = value;
    return value;
}

X11Display::WindowId X11Display::activeWindow(std::uint32_t* readSequence) const
{
    WindowId window = activeWindowProperty(readSequence).value_or(0);
    if (window == XCB_WINDOW_NONE)
        window = focusWindow();
    return window == XCB_WINDOW_NONE ? 0 : clientFor(window);
}

std::optional<X11Display::WindowId> X11Display::activeWindowProperty(std::uint32_t* readSequence) const
{
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_get_property_cookie_t cookie = xcb_get_property(m_connection, 0, m_root, active, XCB_ATOM_WINDOW, 0, 1);
    if (readSequence)
        *readSequence = cookie.sequence;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    return replyWord(reply.get()).value_or(0);
}

X11Display::WindowId X11Display::focusWindow() const
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    if (!focus || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == m_root)
        return 0;
    return focus->focus;
}

std::optional<X11Display::Client> X11Display::clientOf(WindowId window) const
{
    xcb_connection_t* c = m_connection;
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t utf8String = atom("UTF8_STRING");
    const auto pidOf = [](xcb_get_property_reply_t* reply) -> std::optional<qint64> {
        const std::optional<std::uint32_t> value = replyWord(reply);
        return value && *value != 0 ? std::optional<qint64>(*value) : std::nullopt;
    };
    // Each level's class, process and parent are asked together.
    std::optional<qint64> ownPid;
    xcb_window_t current = window;
    for (int depth = 0; depth < 8 && current != XCB_WINDOW_NONE && current != m_root; ++depth) {
        const auto names = xcb_get_property(c, 0, current, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        const auto pid = xcb_get_property(c, 0, current, pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        const auto up = xcb_query_tree(c, current);
        Reply<xcb_get_property_reply_t> namesReply(xcb_get_property_reply(c, names, nullptr));
        Reply<xcb_get_property_reply_t> pidReply(xcb_get_property_reply(c, pid, nullptr));
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, up, nullptr));
        // A window gone answers nothing (nor does one whose parent went: it went with it): whose it was cannot be
        // told.
        if (!namesReply || !tree)
            return std::nullopt;
        if (depth == 0)
            ownPid = pidOf(pidReply.get());
        if (QStringList found = classNames(namesReply.get(), utf8String); !found.isEmpty())
            return Client{current, std::move(found), pidOf(pidReply.get())};
        current = tree->parent;
    }
    return Client{window, {}, ownPid};
}

X11Display::WindowId X11Display::clientFor(WindowId window) const
{
    // The focus may sit on a child of the client window (toolkits focus inner windows); WM_CLASS lives on the
    // client, so walk up a few parents until one carries it.
    xcb_window_t current = window;
    for (int depth = 0; depth < 8 && current != XCB_WINDOW_NONE && current != m_root; ++depth) {
        if (property(m_connection, current, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 1))
            return current;
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, current), nullptr));
        if (!tree)
            break;
        current = tree->parent;
    }
    return window;
}

QList<X11Display::WindowId> X11Display::clientWindows() const
{
    for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        auto reply = property(m_connection, m_root, atom(name), XCB_ATOM_WINDOW, 4096);
        if (!reply || reply->format != 32)
            continue;
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        QList<WindowId> windows;
        windows.reserve(count);
        for (int i = 0; i < count; ++i)
            windows.append(ids[i]);
        return windows;
    }
    return {};
}

QString X11Display::windowClass(WindowId window) const
{
    return windowNames(window).value(1);
}

QStringList X11Display::windowNames(WindowId window) const
{
    const auto reply = property(m_connection, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 256);
    return classNames(reply.get(), atom("UTF8_STRING"));
}

std::optional<qint64> X11Display::windowPid(WindowId window) const
{
    auto reply = property(m_connection, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    if (pid == 0)
        return std::nullopt;
    return static_cast<qint64>(pid);
}

QString X11Display::windowTitle(WindowId window) const
{
    const xcb_atom_t utf8String = atom("UTF8_STRING");
    const auto utf8 = property(m_connection, window, atom("_NET_WM_NAME"), utf8String, 4096);
    if (const QString title = propertyText(utf8.get(), utf8String); !title.isEmpty())
        return title;
    // WM_NAME as a STRING or a UTF8_STRING, or compound text that is ASCII for every title seen in practice.
    const auto name = property(m_connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 4096);
    return propertyText(name.get(), utf8String);
}

QRect X11Display::windowGeometry(WindowId window) const
{
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    if (!geometry)
        return {};
    Reply<xcb_translate_coordinates_reply_t> translated(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!translated)
        return {};
    return QRect(translated->dst_x, translated->dst_y, geometry->width, geometry->height);
}

QRect X11Display::frameGeometry(WindowId window) const
{
    // A reparenting window manager puts the client inside a frame, sometimes a few levels deep.
    xcb_window_t topLevel = window;
    for (int depth = 0;; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, topLevel), nullptr));
        if (!tree)
            return {};
        if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE)
            break;
        if (depth == 8)
            return windowGeometry(window);
        topLevel = tree->parent;
    }
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, topLevel), nullptr));
    if (!geometry)
        return {};
    // A child of the root has its place in root coordinates; its border lies around it.
    const int border = geometry->border_width;
    return QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
}

bool X11Display::isViewable(WindowId window) const
{
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

QList<X11Display::StackedWindow> X11Display::stackedWindows() const
{
    xcb_connection_t* c = m_connection;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
    if (!tree)
        return {};
    const auto [children, count] = treeChildren(tree.get());
    const xcb_atom_t opacityAtom = atom("_NET_WM_WINDOW_OPACITY");
    const QSet<xcb_visualid_t> alpha = alphaVisuals(c);
    // Every request is sent before the first reply is waited for.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<xcb_get_geometry_cookie_t> geometries;
    std::vector<xcb_get_property_cookie_t> opacities;
    for (int i = 0; i < count; ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        geometries.push_back(xcb_get_geometry(c, children[i]));
        opacities.push_back(xcb_get_property(c, 0, children[i], opacityAtom, XCB_ATOM_CARDINAL, 0, 1));
    }
    QList<StackedWindow> stacked;
    QHash<WindowId, qsizetype> indexOf;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attribute(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometries[i], nullptr));
        Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(c, opacities[i], nullptr));
        // An input-only window draws nothing.
        if (!attribute || !geometry || attribute->map_state != XCB_MAP_STATE_VIEWABLE ||
            attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = geometry->border_width;
        indexOf.insert(children[i], stacked.size());
        stacked.append({children[i],
                        QRect(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border),
                        {},
                        !alpha.contains(attribute->visual) && !translucent(opacity.get()),
                        attribute->override_redirect != 0});
    }

    // The frame each client sits in: its ancestor that is a child of the root, a few levels up at most.
    const QList<WindowId> clients = clientWindows();
    std::vector<xcb_window_t> current(clients.begin(), clients.end());
    std::vector<bool> settled(current.size(), false);
    for (int depth = 0; depth < 8; ++depth) {
        std::vector<std::pair<size_t, xcb_query_tree_cookie_t>> asked;
        for (size_t i = 0; i < current.size(); ++i)
            if (!settled[i])
                asked.emplace_back(i, xcb_query_tree(c, current[i]));
        if (asked.empty())
            break;
        for (const auto& [i, cookie] : asked) {
            Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, cookie, nullptr));
            if (!up || up->parent == XCB_WINDOW_NONE) {
                settled[i] = true;
            } else if (up->parent == m_root) {
                settled[i] = true;
                if (const auto at = indexOf.constFind(current[i]); at != indexOf.cend())
                    stacked[*at].clients.append(clients[qsizetype(i)]);
            } else {
                current[i] = up->parent;
            }
        }
    }

    // A client may be translucent inside a frame that is not: the window manager need not pass its opacity on.
    struct Asked
    {
        qsizetype index;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t opacity;
    };
    std::vector<Asked> asked;
    for (qsizetype i = 0; i < stacked.size(); ++i)
        for (const WindowId client : stacked[i].clients)
            asked.push_back({i, xcb_get_window_attributes(c, client),
                             xcb_get_property(c, 0, client, opacityAtom, XCB_ATOM_CARDINAL, 0, 1)});
    for (const Asked& a : asked) {
        Reply<xcb_get_window_attributes_reply_t> attribute(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
        Reply<xcb_get_property_reply_t> opacity(xcb_get_property_reply(c, a.opacity, nullptr));
        if ((attribute && alpha.contains(attribute->visual)) || translucent(opacity.get()))
            stacked[a.index].opaque = false;
    }
    return stacked;
}

QList<X11Display::WindowId> X11Display::topLevelWindows() const
{
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const auto [children, count] = treeChildren(tree.get());
    return QList<WindowId>(children, children + count);
}

namespace {

// The requests reading what ties a window to an application, sent together; the replies are taken in the same order.
struct TiesAsked
{
    xcb_get_property_cookie_t names;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t transientFor;
    xcb_get_property_cookie_t leader;
};

struct TiesAtoms
{
    xcb_atom_t pid;
    xcb_atom_t leader;
    xcb_atom_t utf8String;
};

TiesAsked askTies(xcb_connection_t* c, xcb_window_t window, const TiesAtoms& atoms)
{
    return {xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            xcb_get_property(c, 0, window, atoms.pid, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            xcb_get_property(c, 0, window, atoms.leader, XCB_ATOM_WINDOW, 0, 1)};
}

X11Display::WindowTies takeTies(xcb_connection_t* c, const TiesAsked& a, const TiesAtoms& atoms)
{
    Reply<xcb_get_property_reply_t> names(xcb_get_property_reply(c, a.names, nullptr));
    Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, a.pid, nullptr));
    Reply<xcb_get_property_reply_t> transientFor(xcb_get_property_reply(c, a.transientFor, nullptr));
    Reply<xcb_get_property_reply_t> leader(xcb_get_property_reply(c, a.leader, nullptr));
    X11Display::WindowTies tie;
    tie.names = classNames(names.get(), atoms.utf8String);
    if (const std::optional<std::uint32_t> value = replyWord(pid.get()); value && *value != 0)
        tie.pid = qint64(*value);
    tie.transientFor = replyWord(transientFor.get()).value_or(0);
    tie.clientLeader = replyWord(leader.get()).value_or(0);
    return tie;
}

} // namespace

QList<X11Display::WindowTies> X11Display::windowTies(const QList<WindowId>& windows) const
{
    xcb_connection_t* c = m_connection;
    const TiesAtoms atoms{atom("_NET_WM_PID"), atom("WM_CLIENT_LEADER"), atom("UTF8_STRING")};
    std::vector<TiesAsked> asked;
    asked.reserve(size_t(windows.size()));
    for (const WindowId window : windows)
        asked.push_back(askTies(c, window, atoms));
    QList<WindowTies> ties;
    ties.reserve(windows.size());
    for (const TiesAsked& a : asked)
        ties.append(takeTies(c, a, atoms));
    return ties;
}

X11Display::WindowTree X11Display::windowTree() const
{
    xcb_connection_t* c = m_connection;
    const TiesAtoms atoms{atom("_NET_WM_PID"), atom("WM_CLIENT_LEADER"), atom("UTF8_STRING")};
    // A window to read, with what its parent tells of it: where the parent's inside lies and what of that shows, in
    // root coordinates.
    struct Pending
    {
        xcb_window_t window;
        xcb_window_t top;
        QPoint origin;
        QRect clip;
    };
    struct Asked
    {
        xcb_query_tree_cookie_t tree;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        TiesAsked ties;
    };
    WindowTree result;
    Reply<xcb_query_tree_reply_t> rootTree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
    if (!rootTree)
        return result;
    const QRect screen(QPoint(0, 0), currentScreenSize());
    QSet<WindowId> seen{m_root};
    std::vector<Pending> level;
    const auto [tops, topCount] = treeChildren(rootTree.get());
    for (int i = 0; i < topCount; ++i) {
        if (seen.contains(tops[i]))
            continue;
        seen.insert(tops[i]);
        if (qsizetype(level.size()) < maxTreeWindows)
            level.push_back({tops[i], tops[i], QPoint(0, 0), screen});
        else
            result.unwalked.insert(tops[i]);
    }
    // Every request of a level is sent before the first reply is waited for. A window gone meanwhile answers none.
    qsizetype walked = qsizetype(level.size());
    for (int depth = 0; !level.empty(); ++depth) {
        if (depth == maxTreeLevels) {
            for (const Pending& pending : level)
                result.unwalked.insert(pending.top);
            break;
        }
        std::vector<Asked> asked;
        asked.reserve(level.size());
        for (const Pending& pending : level)
            asked.push_back({xcb_query_tree(c, pending.window), xcb_get_window_attributes(c, pending.window),
                             xcb_get_geometry(c, pending.window), askTies(c, pending.window, atoms)});
        std::vector<Pending> next;
        for (size_t at = 0; at < asked.size(); ++at) {
            const Pending& pending = level[at];
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, asked[at].tree, nullptr));
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, asked[at].attributes, nullptr));
            Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked[at].geometry, nullptr));
            TreeWindow window{pending.window, pending.top, takeTies(c, asked[at].ties, atoms), std::nullopt};
            if (!tree || !attributes || !geometry)
                continue;
            window.inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            // A window's place is its border's outer corner in its parent's inside; its children lie in its own
            // inside, and show only within it and within everything it lies in.
            const int border = geometry->border_width;
            const QRect outer(pending.origin + QPoint(geometry->x, geometry->y),
                              QSize(geometry->width + 2 * border, geometry->height + 2 * border));
            if (attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT) {
                if (const QRect shown = outer.intersected(pending.clip); !shown.isEmpty())
                    window.shown = shown;
            }
            result.windows.append(std::move(window));
            const QPoint inside = outer.topLeft() + QPoint(border, border);
            const QRect clip = QRect(inside, QSize(geometry->width, geometry->height)).intersected(pending.clip);
            const auto [children, count] = treeChildren(tree.get());
            for (int i = 0; i < count; ++i) {
                // A window reparented while the walk goes on may be listed twice.
                if (seen.contains(children[i]))
                    continue;
                if (walked == maxTreeWindows) {
                    result.unwalked.insert(pending.top);
                    break;
                }
                seen.insert(children[i]);
                ++walked;
                next.push_back({children[i], pending.top, inside, clip});
            }
        }
        level = std::move(next);
    }
    return result;
}

std::optional<qint64> X11Display::idleMilliseconds() const
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(m_connection, &xcb_screensaver_id);
    if (!extension || !extension->present)
        return std::nullopt;
    Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(m_connection, xcb_screensaver_query_info(m_connection, m_root), nullptr));
    if (!info)
        return std::nullopt;
    return static_cast<qint64>(info->ms_since_user_input);
}

QSize X11Display::currentScreenSize() const
{
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    return geometry ? QSize(geometry->width, geometry->height) : QSize();
}

QImage X11Display::grabRect(const QRect& rootRect) const
{
    // Clamped to the screen as it is now: a rectangle reaching past it would make the server refuse the read.
    const QRect area = rootRect.intersected(QRect(QPoint(0, 0), currentScreenSize()));
    return area.isEmpty() ? QImage() : screenPixels(area);
}

QImage X11Display::screenPixels(const QRect& area) const
{
    return readImage(m_connection, m_root, QRect(area.topLeft(), area.size()));
}

QImage X11Display::captureRect(const QRect& rootRect) const
{
    const QRect area = rootRect.intersected(QRect(QPoint(0, 0), currentScreenSize()));
    if (area.isEmpty())
        return {};
    if (compositing()) {
        if (std::optional<QImage> composed = composedPixels(area))
            return std::move(*composed);
    }
    return screenPixels(area);
}

bool X11Display::compositing() const
{
    return X11Compositing::owner(m_connection, atom(X11Compositing::selectionName(m_screenNumber).constData())) !=
           XCB_WINDOW_NONE;
}

std::unique_ptr<X11Display::Composer> X11Display::learnComposer(xcb_connection_t* c, WindowId root)
{
    auto composer = std::make_unique<X11Display::Composer>();
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem; xcb_screen_next(&screen))
        if (screen.data->root == root)
            composer->rootVisual = screen.data->root_visual;
    for (xcb_extension_t* extension : {&xcb_composite_id, &xcb_render_id, &xcb_xfixes_id}) {
        const xcb_query_extension_reply_t* present = xcb_get_extension_data(c, extension);
        if (!present || !present->present)
            return composer;
    }
    // The server takes each extension's requests once the client has said which version it speaks.
    const auto compositeCookie = xcb_composite_query_version(c, 0, 4);
    const auto renderCookie = xcb_render_query_version(c, 0, 11);
    const auto fixesCookie = xcb_xfixes_query_version(c, 5, 0);
    const auto formatsCookie = xcb_render_query_pict_formats(c);
    Reply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, compositeCookie, nullptr));
    Reply<xcb_render_query_version_reply_t> render(xcb_render_query_version_reply(c, renderCookie, nullptr));
    Reply<xcb_xfixes_query_version_reply_t> fixes(xcb_xfixes_query_version_reply(c, fixesCookie, nullptr));
    Reply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, formatsCookie, nullptr));
    // NameWindowPixmap came with Composite 0.2, regions of windows and pictures clipped by them with XFixes 2.
    if (!composite || !render || !fixes || !formats ||
        (composite->major_version == 0 && composite->minor_version < 2) || fixes->major_version < 2)
        return composer;
    QHash<xcb_render_pictformat_t, bool> alpha;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const xcb_render_pictforminfo_t& info = *f.data;
        if (info.type != XCB_RENDER_PICT_TYPE_DIRECT)
            continue;
        alpha.insert(info.id, info.direct.alpha_mask != 0);
        const xcb_render_directformat_t& d = info.direct;
        if (info.depth == 24 && d.red_mask == 0xff && d.red_shift == 16 && d.green_mask == 0xff && d.green_shift == 8 &&
            d.blue_mask == 0xff && d.blue_shift == 0 && d.alpha_mask == 0)
            composer->rgb24 = info.id;
    }
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.get()); screen.rem;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            for (auto visual = xcb_render_pictdepth_visuals_iterator(depth.data); visual.rem;
                 xcb_render_pictvisual_next(&visual)) {
                if (const auto known = alpha.constFind(visual.data->format); known != alpha.cend())
                    composer->visuals.insert(visual.data->visual, {visual.data->format, *known});
            }
        }
    }
    composer->usable = composer->rgb24 != XCB_NONE && composer->visuals.contains(composer->rootVisual);
    return composer;
}

namespace {

// Checked requests of one composition; their errors are read once its image has come back, so no round trip waits
// for them.
class Checks
{
public:
    explicit Checks(xcb_connection_t* c) : m_connection(c) {}
    void add(xcb_void_cookie_t cookie) { m_cookies.push_back(cookie); }
    // Whether all of them were carried out.
    bool allDone()
    {
        bool done = true;
        for (const xcb_void_cookie_t cookie : m_cookies) {
            xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
            done = done && !error;
            std::free(error);
        }
        m_cookies.clear();
        return done;
    }

private:
    xcb_connection_t* m_connection;
    std::vector<xcb_void_cookie_t> m_cookies;
};

bool failed(xcb_connection_t* c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    std::free(error);
    return error != nullptr;
}

} // namespace

std::optional<QImage> X11Display::composedPixels(const QRect& area) const
{
    xcb_connection_t* c = m_connection;
    if (!m_composer)
        m_composer = learnComposer(c, m_root);
    const Composer& composer = *m_composer;
    if (!composer.usable)
        return std::nullopt;

    // The root's children bottom to top, and the wallpaper a setter left for compositing managers, asked together.
    const auto treeCookie = xcb_query_tree(c, m_root);
    std::vector<xcb_get_property_cookie_t> wallpaperCookies;
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        if (const xcb_atom_t named = atom(name); named != XCB_ATOM_NONE)
            wallpaperCookies.push_back(xcb_get_property(c, 0, m_root, named, XCB_ATOM_PIXMAP, 0, 1));
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    xcb_pixmap_t wallpaper = XCB_NONE;
    for (const xcb_get_property_cookie_t cookie : wallpaperCookies) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
        if (wallpaper == XCB_NONE)
            wallpaper = replyWord(reply.get()).value_or(XCB_NONE);
    }
    if (!tree)
        return QImage();
    const auto [children, count] = treeChildren(tree.get());
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
    asked.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        asked.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));

    // A window shown in the area, and what it is composed from.
    struct Layer
    {
        xcb_window_t window = XCB_NONE;
        QRect outer;
        int border = 0;
        Composer::Format format;
        xcb_void_cookie_t named{};
        xcb_void_cookie_t pictured{};
        xcb_void_cookie_t shaped{};
        xcb_pixmap_t pixmap = XCB_NONE;
        xcb_render_picture_t picture = XCB_NONE;
        xcb_xfixes_region_t region = XCB_NONE;
        // Its own contents, else the screen's (the manager left it unredirected).
        bool redirected = false;
        bool opaque = true;
    };
    const std::uint32_t clientBits = ~xcb_get_setup(c)->resource_id_mask;
    std::vector<Layer> layers;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, asked[i].first, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked[i].second, nullptr));
        // An input-only window draws nothing; one of the server's own (a manager's overlay window) shows the manager's
        // paint.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || (children[i] & clientBits) == 0)
            continue;
        const int border = geometry->border_width;
        const QRect outer(geometry->x, geometry->y, geometry->width + 2 * border, geometry->height + 2 * border);
        if (!outer.intersects(area))
            continue;
        Layer layer;
        layer.window = children[i];
        layer.outer = outer;
        layer.border = border;
        layer.format = composer.visuals.value(attributes->visual);
        layers.push_back(layer);
    }
    asked.clear();

    // Each window's contents (border included), its picture and its shape (border included, in its own coordinates),
    // asked together. A window the manager does not redirect has no contents of its own to name.
    for (Layer& layer : layers) {
        layer.pixmap = xcb_generate_id(c);
        layer.named = xcb_composite_name_window_pixmap_checked(c, layer.window, layer.pixmap);
        if (layer.format.id != XCB_NONE) {
            layer.picture = xcb_generate_id(c);
            layer.pictured =
                xcb_render_create_picture_checked(c, layer.picture, layer.pixmap, layer.format.id, 0, nullptr);
        }
        layer.region = xcb_generate_id(c);
        layer.shaped =
            xcb_xfixes_create_region_from_window_checked(c, layer.region, layer.window, XCB_SHAPE_SK_BOUNDING);
    }
    bool anyRedirected = false;
    for (Layer& layer : layers) {
        const bool named = !failed(c, layer.named);
        const bool pictured = layer.picture != XCB_NONE && !failed(c, layer.pictured);
        if (!named)
            layer.pixmap = XCB_NONE;
        if (!pictured)
            layer.picture = XCB_NONE;
        if (failed(c, layer.shaped)) {
            // Its shape unknown, its whole rectangle.
            const xcb_rectangle_t rect{std::int16_t(-layer.border), std::int16_t(-layer.border),
                                       std::uint16_t(layer.outer.width()), std::uint16_t(layer.outer.height())};
            xcb_xfixes_create_region(c, layer.region, 1, &rect);
        }
        layer.redirected = named;
        layer.opaque = !named || !layer.format.alpha;
        anyRedirected = anyRedirected || named;
    }
    const auto freeLayers = [&] {
        for (const Layer& layer : layers) {
            if (layer.picture != XCB_NONE)
                xcb_render_free_picture(c, layer.picture);
            if (layer.pixmap != XCB_NONE)
                xcb_free_pixmap(c, layer.pixmap);
            xcb_xfixes_destroy_region(c, layer.region);
        }
        xcb_flush(c);
    };
    // The manager draws no window itself (it left them all on the screen, as picom does for a full-screen one): the
    // screen shows them as they are.
    if (!layers.empty() && !anyRedirected) {
        freeLayers();
        return std::nullopt;
    }

    Checks checks(c);
    const xcb_pixmap_t canvas = xcb_generate_id(c);
    checks.add(
        xcb_create_pixmap_checked(c, 24, canvas, m_root, std::uint16_t(area.width()), std::uint16_t(area.height())));
    const xcb_render_picture_t target = xcb_generate_id(c);
    checks.add(xcb_render_create_picture_checked(c, target, canvas, composer.rgb24, 0, nullptr));
    const xcb_rectangle_t whole{0, 0, std::uint16_t(area.width()), std::uint16_t(area.height())};
    // The desktop: the mid grey xcompmgr and picom paint where no wallpaper is named, then the wallpaper, tiled from
    // the screen's corner as they lay it. A wallpaper pixmap gone or of another depth leaves the grey.
    checks.add(xcb_render_fill_rectangles_checked(c, XCB_RENDER_PICT_OP_SRC, target, {0x8080, 0x8080, 0x8080, 0xffff},
                                                  1, &whole));
    xcb_render_picture_t wallpaperPicture = XCB_NONE;
    if (wallpaper != XCB_NONE) {
        wallpaperPicture = xcb_generate_id(c);
        const std::uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
        const xcb_void_cookie_t made = xcb_render_create_picture_checked(c, wallpaperPicture, wallpaper,
                                                                         composer.visuals.value(composer.rootVisual).id,
                                                                         XCB_RENDER_CP_REPEAT, &repeat);
        const xcb_void_cookie_t laid = xcb_render_composite_checked(
            c, XCB_RENDER_PICT_OP_SRC, wallpaperPicture, XCB_NONE, target, std::int16_t(area.x()),
            std::int16_t(area.y()), 0, 0, 0, 0, std::uint16_t(area.width()), std::uint16_t(area.height()));
        if (failed(c, made)) {
            wallpaperPicture = XCB_NONE;
            std::free(xcb_request_check(c, laid));
        } else {
            checks.add(laid);
        }
    }
    // The screen, for windows the manager left drawn there.
    xcb_render_picture_t screen = XCB_NONE;
    if (std::any_of(layers.begin(), layers.end(), [](const Layer& layer) { return !layer.redirected; })) {
        screen = xcb_generate_id(c);
        const std::uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
        checks.add(xcb_render_create_picture_checked(c, screen, m_root, composer.visuals.value(composer.rootVisual).id,
                                                     XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors));
    }

    // What of each window shows, in root coordinates, worked out in the server from the top down: its shape, less
    // what the opaque windows above it cover. Nothing is drawn twice over, however many windows lie on each other.
    const xcb_xfixes_region_t covered = xcb_generate_id(c);
    checks.add(xcb_xfixes_create_region_checked(c, covered, 0, nullptr));
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        const QPoint inside = layer->outer.topLeft() + QPoint(layer->border, layer->border);
        checks.add(
            xcb_xfixes_translate_region_checked(c, layer->region, std::int16_t(inside.x()), std::int16_t(inside.y())));
        checks.add(xcb_xfixes_subtract_region_checked(c, layer->region, covered, layer->region));
        if (layer->opaque)
            checks.add(xcb_xfixes_union_region_checked(c, covered, layer->region, covered));
    }
    // Bottom to top: a window's own contents, laid over what lies below where they carry alpha; the screen's where
    // the manager left it there; black where its contents cannot be read (a visual Render has no format for), so
    // nothing of what lies below shows through a window nothing is known of.
    for (const Layer& layer : layers) {
        checks.add(xcb_xfixes_set_picture_clip_region_checked(c, target, layer.region, std::int16_t(-area.x()),
                                                              std::int16_t(-area.y())));
        const QPoint at = layer.outer.topLeft() - area.topLeft();
        const auto width = std::uint16_t(layer.outer.width());
        const auto height = std::uint16_t(layer.outer.height());
        if (layer.picture != XCB_NONE) {
            checks.add(xcb_render_composite_checked(
                c, layer.format.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC, layer.picture, XCB_NONE,
                target, 0, 0, 0, 0, std::int16_t(at.x()), std::int16_t(at.y()), width, height));
        } else if (!layer.redirected) {
            checks.add(xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, screen, XCB_NONE, target,
                                                    std::int16_t(layer.outer.x()), std::int16_t(layer.outer.y()), 0, 0,
                                                    std::int16_t(at.x()), std::int16_t(at.y()), width, height));
        } else {
            const xcb_rectangle_t rect{std::int16_t(at.x()), std::int16_t(at.y()), width, height};
            checks.add(
                xcb_render_fill_rectangles_checked(c, XCB_RENDER_PICT_OP_SRC, target, {0, 0, 0, 0xffff}, 1, &rect));
        }
    }

    QImage image = readImage(c, canvas, QRect(QPoint(0, 0), area.size()));
    xcb_render_free_picture(c, target);
    xcb_free_pixmap(c, canvas);
    xcb_xfixes_destroy_region(c, covered);
    if (wallpaperPicture != XCB_NONE)
        xcb_render_free_picture(c, wallpaperPicture);
    if (screen != XCB_NONE)
        xcb_render_free_picture(c, screen);
    freeLayers();
    // A picture any step of which failed may show anything: none is given.
    if (!checks.allDone())
        return QImage();
    return image;
}

std::optional<X11Display::WindowPixels>
X11Display::grabWindow(WindowId window, const std::function<void(WindowPixels&)>& whileHeld) const
{
    const ServerGrab hold(*this);
    if (!isViewable(window))
        return std::nullopt;
    const QRect area = windowGeometry(window).intersected(QRect(QPoint(0, 0), currentScreenSize()));
    if (area.isEmpty())
        return std::nullopt;
    QImage image = captureRect(area);
    if (image.isNull())
        return std::nullopt;
    WindowPixels pixels{area, std::move(image)};
    if (whileHeld)
        whileHeld(pixels);
    return pixels;
}

X11Display::ServerGrab::ServerGrab(const X11Display& display) : m_connection(display.m_connection)
{
    xcb_grab_server(m_connection);
}

X11Display::ServerGrab::~ServerGrab()
{
    // Sent at once: an ungrab left in the output buffer would keep every other client waiting.
    xcb_ungrab_server(m_connection);
    xcb_flush(m_connection);
}
