#include "platform/X11WindowHints.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <optional>

#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QVarLengthArray>
#include <QWindow>

#include "platform/X11Compositing.h"

namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return root;
}

bool visualHasAlpha(xcb_connection_t* connection, xcb_visualid_t visual);

// Whether a compositing manager owns a screen's _NET_WM_CM_S<n> selection. The owner is asked once per screen;
// after that XFixes reports every change of owner as an event, so the answer costs no round trip (the buddy asks on
// every frame). Without XFixes the owner is asked again at most every two seconds.
class CompositorWatch final : public QAbstractNativeEventFilter
{
public:
    bool watches(xcb_connection_t* connection) const { return connection == m_connection; }

    bool isActive(xcb_connection_t* connection, xcb_window_t window)
    {
        if (connection != m_connection) {
            m_connection = connection;
            m_screens.clear();
            m_windows.clear();
            const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
            m_xfixesEvent = xfixes && xfixes->present ? xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY : -1;
            if (m_xfixesEvent >= 0) {
                // Announces the version this client speaks, which the server requires before any other request.
                std::free(xcb_xfixes_query_version_reply(
                    connection,
                    xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
            }
        }
        auto known = m_windows.constFind(window);
        if (known == m_windows.constEnd())
            known = m_windows.insert(window, learn(connection, window));
        Screen& screen = m_screens[known->root];
        if (!screen.selection)
            watchScreen(connection, known->root, screen);
        if (*screen.selection == XCB_ATOM_NONE)
            return false;
        if (m_xfixesEvent < 0 && screen.recheck.hasExpired()) {
            setOwned(screen, ownerOf(connection, *screen.selection) != XCB_WINDOW_NONE);
            screen.recheck.setRemainingTime(2000);
        }
        return screen.owned;
    }

    bool drawsWindows(xcb_connection_t* connection, xcb_window_t window)
    {
        if (!isActive(connection, window))
            return false;
        const xcb_window_t root = m_windows.value(window).root;
        Screen& screen = m_screens[root];
        if (!screen.drawsWindows) {
            // A manager takes the selection before it redirects the windows; until it has, the question waits.
            if (!screen.settled.hasExpired())
                return false;
            screen.drawsWindows = windowsRedirectedManually(connection, root);
        }
        return *screen.drawsWindows;
    }

    // Whether the window's see-through pixels show what lies below: the manager draws the windows, and blends this one
    // only when its visual has alpha. A window without shows each pixel opaque, undefined where nothing was drawn.
    bool blends(xcb_connection_t* connection, xcb_window_t window)
    {
        return drawsWindows(connection, window) && m_windows.value(window).alpha;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (m_xfixesEvent < 0 || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != m_xfixesEvent)
            return false;
        const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        const auto screen = m_screens.find(notify->window);
        if (screen != m_screens.end() && screen->selection && *screen->selection == notify->selection)
            setOwned(*screen, notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                                  notify->owner != XCB_WINDOW_NONE);
        // Qt may watch the same selection.
        return false;
    }

private:
    struct Window
    {
        xcb_window_t root = XCB_WINDOW_NONE;
        bool alpha = false;
    };
    struct Screen
    {
        std::optional<xcb_atom_t> selection;
        bool owned = false;
        QDeadlineTimer recheck;
        // Whether the owner draws the windows itself, once asked; asked again for each new owner, after it settled.
        std::optional<bool> drawsWindows;
        QDeadlineTimer settled;
    };

    static constexpr int settleMs = 1000;

    // The window's root and whether its visual has alpha, both fixed for the window's life: asked once, together.
    static Window learn(xcb_connection_t* connection, xcb_window_t window)
    {
        const auto treeCookie = xcb_query_tree(connection, window);
        const auto attributesCookie = xcb_get_window_attributes(connection, window);
        Window learnt;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, treeCookie, nullptr);
        if (tree)
            learnt.root = tree->root;
        std::free(tree);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, attributesCookie, nullptr);
        learnt.alpha = attributes && visualHasAlpha(connection, attributes->visual);
        std::free(attributes);
        return learnt;
    }

    static void setOwned(Screen& screen, bool owned)
    {
        // Another owner may be another manager.
        screen.owned = owned;
        screen.drawsWindows.reset();
        screen.settled.setRemainingTime(settleMs);
    }

    // Whether some client redirects the root's new windows manually, as a compositing manager that draws the windows
    // itself does: the server lets one client only redirect a window manually, so redirecting a new unmapped window of
    // our own that way fails exactly then. Nothing shows, and the window goes right after.
    static bool windowsRedirectedManually(xcb_connection_t* connection, xcb_window_t root)
    {
        const xcb_query_extension_reply_t* composite = xcb_get_extension_data(connection, &xcb_composite_id);
        if (!composite || !composite->present)
            return false;
        // The server requires the version this client speaks before any other request.
        std::free(
            xcb_composite_query_version_reply(connection, xcb_composite_query_version(connection, 0, 4), nullptr));
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_composite_redirect_window_checked(connection, probe, XCB_COMPOSITE_REDIRECT_MANUAL));
        const bool taken = error && error->error_code == XCB_ACCESS;
        std::free(error);
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        return taken;
    }

    void watchScreen(xcb_connection_t* connection, xcb_window_t root, Screen& screen)
    {
        int number = 0;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it), ++number) {
            if (it.data->root == root)
                break;
        }
        screen.selection = atom(connection, X11Compositing::selectionName(number).constData());
        if (*screen.selection == XCB_ATOM_NONE)
            return;
        // Selected before the owner is asked, so a change in between is not missed.
        if (m_xfixesEvent >= 0) {
            xcb_xfixes_select_selection_input(connection, root, *screen.selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        screen.owned = ownerOf(connection, *screen.selection) != XCB_WINDOW_NONE;
        screen.recheck.setRemainingTime(2000);
        // An owner found already has had its time.
        screen.settled.setRemainingTime(0);
    }

    static xcb_window_t ownerOf(xcb_connection_t* connection, xcb_atom_t selection)
    {
        return X11Compositing::owner(connection, selection);
    }

    xcb_connection_t* m_connection = nullptr;
    int m_xfixesEvent = -1;
    QHash<xcb_window_t, Window> m_windows;
    QHash<xcb_window_t, Screen> m_screens;
};

// A premultiplied pixel laid over an opaque colour, rounded as the raster paint engine rounds it.
QRgb over(QRgb pixel, QRgb under)
{
    const std::uint32_t alpha = qAlpha(pixel);
    if (alpha == 255)
        return pixel;
    const std::uint32_t a = 255 - alpha;
    std::uint32_t redBlue = (under & 0xff00ff) * a;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
    std::uint32_t alphaGreen = ((under >> 8) & 0xff00ff) * a;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
    return (pixel + (alphaGreen | redBlue)) | 0xff000000;
}

// What the X server should know of a true-colour visual to take pixels in this process's 32-bit form.
struct PixelFormat
{
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    // The bits no colour uses: alpha, all set for an opaque pixel.
    std::uint32_t rest = 0;
    std::uint8_t depth = 0;
    bool swapped = false;

    std::uint32_t pixel(QRgb colour) const
    {
        const auto channel = [](int value, std::uint32_t mask) {
            if (!mask)
                return std::uint32_t(0);
            const int shift = std::countr_zero(mask);
            return std::uint32_t(std::lround(value / 255.0 * (mask >> shift))) << shift;
        };
        std::uint32_t value = 0;
        if (red == 0xff0000 && green == 0xff00 && blue == 0xff)
            value = rest | (colour & 0xffffff);
        else
            value = rest | channel(qRed(colour), red) | channel(qGreen(colour), green) | channel(qBlue(colour), blue);
        return swapped ? __builtin_bswap32(value) : value;
    }
};

// The channels of a visual, when it is true colour.
std::optional<PixelFormat> formatOfVisual(xcb_connection_t* connection, xcb_visualid_t visual)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem; xcb_depth_next(&depth)) {
            for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type)) {
                const xcb_visualtype_t& v = *type.data;
                if (v.visual_id != visual)
                    continue;
                if (v._class != XCB_VISUAL_CLASS_TRUE_COLOR)
                    return std::nullopt;
                PixelFormat format;
                format.depth = depth.data->depth;
                format.red = v.red_mask;
                format.green = v.green_mask;
                format.blue = v.blue_mask;
                const std::uint32_t all = format.depth >= 32 ? 0xffffffffu : (std::uint32_t(1) << format.depth) - 1;
                format.rest = all & ~(v.red_mask | v.green_mask | v.blue_mask);
                format.swapped = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) !=
                                 (std::endian::native == std::endian::little);
                return format;
            }
        }
    }
    return std::nullopt;
}

// The channels of the window's visual, when it is true colour; and, when asked, the events this client takes of it.
std::optional<PixelFormat> visualFormatOf(xcb_connection_t* connection, xcb_window_t window,
                                          std::uint32_t* eventMask = nullptr)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    if (!attributes)
        return std::nullopt;
    const xcb_visualid_t visual = attributes->visual;
    if (eventMask)
        *eventMask = attributes->your_event_mask;
    std::free(attributes);
    return formatOfVisual(connection, visual);
}

// Whether pixels of the visual carry alpha: bits of its depth that no colour uses, as in the 32-bit visual a
// compositing manager blends.
bool visualHasAlpha(xcb_connection_t* connection, xcb_visualid_t visual)
{
    const std::optional<PixelFormat> format = formatOfVisual(connection, visual);
    return format && format->rest != 0;
}

// The format of the window's visual, when it is true colour and its pixels are 32 bits wide in an image.
std::optional<PixelFormat> pixelFormatOf(xcb_connection_t* connection, xcb_window_t window, std::uint32_t* eventMask)
{
    const std::optional<PixelFormat> format = visualFormatOf(connection, window, eventMask);
    if (!format)
        return std::nullopt;
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection)); f.rem; xcb_format_next(&f))
        if (f.data->depth == format->depth && f.data->bits_per_pixel == 32)
            return format;
    return std::nullopt;
}

// What the program's own windows need the server to be asked about, learnt without waiting: the frame the window
// manager put each one in, asked once when it is first shaped and again only when the window or its frame reports a
// new parent, size or mapping; and the picture each fills its newly shown pixels from.
class WindowWatch final : public QAbstractNativeEventFilter
{
public:
    bool watches(xcb_connection_t* connection) const { return connection == m_connection; }

    // A request without a reply whose error, should the window or pixmap be gone, nobody needs to see: sent unchecked
    // and its error dropped when it comes. A checked request stays on the connection's list of pending replies until
    // a later reply or event shows it done, and asleep none comes: that list grew by every frame's reshape, and the
    // connection walks it whenever it takes its socket back from Xlib.
    void quietly(xcb_void_cookie_t cookie)
    {
        m_quiet[m_quietNext] = cookie.sequence;
        m_quietNext = (m_quietNext + 1) % m_quiet.size();
    }

    void use(xcb_connection_t* connection)
    {
        if (connection == m_connection)
            return;
        m_connection = connection;
        m_windows.clear();
        m_frames.clear();
        m_pictures.clear();
        m_quiet.fill(0);
    }

    // The window's frame when that is the window and nothing more; none while that is unknown or not so.
    xcb_window_t bareFrame(xcb_window_t window)
    {
        auto found = m_windows.find(window);
        if (found == m_windows.end()) {
            found = m_windows.insert(window, Watched{});
            askTree(window, *found);
        }
        Watched& w = *found;
        void* reply = nullptr;
        if (answered(w.treeRequest, &reply)) {
            const auto* tree = static_cast<xcb_query_tree_reply_t*>(reply);
            forgetFrame(w);
            if (tree && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE) {
                w.frame = tree->parent;
                m_frames.insert(w.frame, window);
                // Its changes are reported from here on, so the size asked next is never older than the last one.
                const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                quietly(xcb_change_window_attributes(m_connection, w.frame, XCB_CW_EVENT_MASK, &mask));
                askFrameSize(w);
            }
            std::free(reply);
        }
        if (answered(w.ownRequest, &reply)) {
            w.own = geometryOf(reply);
            std::free(reply);
        }
        if (answered(w.frameRequest, &reply)) {
            w.outer = geometryOf(reply);
            std::free(reply);
        }
        if (w.treeRequest || w.ownRequest || w.frameRequest || w.frame == XCB_WINDOW_NONE || !w.own || !w.outer)
            return XCB_WINDOW_NONE;
        const bool bare = w.own->x == 0 && w.own->y == 0 && w.own->border == 0 && w.own->width == w.outer->width &&
                          w.own->height == w.outer->height;
        return bare ? w.frame : xcb_window_t(XCB_WINDOW_NONE);
    }

    // The picture the server fills the window's newly shown pixels from, made anew at the window's size and filled
    // with `fill`; false when the window's visual cannot take it.
    bool makePicture(xcb_window_t window, QSize size, QRgb fill)
    {
        dropPicture(window);
        std::uint32_t events = 0;
        const std::optional<PixelFormat> format = pixelFormatOf(m_connection, window, &events);
        if (!format)
            return false;
        Picture picture;
        picture.format = *format;
        picture.fill = fill;
        if (!growPicture(window, picture, size))
            return false;
        // The server fills every pixel shown anew from the picture, which the caller keeps holding all the window
        // shows: told of them too, the program would draw them once more, and the server, were many shown at once,
        // would fill their whole bounding box, pixels already right in it as well.
        if (events & XCB_EVENT_MASK_EXPOSURE) {
            picture.events = events;
            const std::uint32_t without = events & ~std::uint32_t(XCB_EVENT_MASK_EXPOSURE);
            quietly(xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &without));
        }
        m_pictures.insert(window, picture);
        return true;
    }

    void shapeSet(xcb_window_t window, const QRegion& pixels)
    {
        if (const auto found = m_pictures.find(window); found != m_pictures.end())
            found->shape = pixels.isEmpty() ? std::nullopt : std::optional<QRegion>(pixels);
    }

    void dropPicture(xcb_window_t window)
    {
        const auto found = m_pictures.find(window);
        if (found == m_pictures.end())
            return;
        xcb_free_pixmap(m_connection, found->pixmap);
        xcb_free_gc(m_connection, found->gc);
        if (found->events)
            quietly(xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &*found->events));
        m_pictures.erase(found);
    }

    // Puts the pixels of `area` (in the window's pixels; the image's origin at `at`), laid over `under`, into the
    // window's picture.
    void putIntoPicture(xcb_window_t window, const QImage& image, QPoint at, const QRegion& area, QRgb under,
                        bool shownOnly)
    {
        const auto found = m_pictures.find(window);
        if (found == m_pictures.end() ||
            (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_RGB32))
            return;
        Picture& picture = *found;
        QRegion inside = area & QRect(at, image.size());
        if (shownOnly && picture.shape)
            inside &= *picture.shape;
        const QRect bounds = inside.boundingRect();
        if (bounds.isEmpty())
            return;
        if (bounds.right() >= picture.size.width() || bounds.bottom() >= picture.size.height()) {
            const QSize size(std::max(bounds.right() + 1, picture.size.width()),
                             std::max(bounds.bottom() + 1, picture.size.height()));
            if (!growPicture(window, picture, size))
                return;
        }
        // Only what the picture does not hold already is sent: each line's run from the first pixel that differs to
        // the last.
        QVarLengthArray<QRect, 64> changed;
        QVarLengthArray<std::pair<int, int>, 1024> lines(picture.size.height(), {-1, -1});
        const uchar* imageBits = image.constBits();
        uchar* heldBits = picture.held.bits();
        for (const QRect& r : inside) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                const auto* line =
                    reinterpret_cast<const QRgb*>(imageBits + qsizetype(y - at.y()) * image.bytesPerLine()) - at.x();
                auto* held = reinterpret_cast<QRgb*>(heldBits + qsizetype(y) * picture.held.bytesPerLine());
                // Most lines of a frame are as they were, and an opaque line is compared whole at once (what the
                // picture holds is opaque, so a line equal to it is).
                if (std::memcmp(line + r.left(), held + r.left(), std::size_t(r.width()) * sizeof(QRgb)) == 0)
                    continue;
                // From the first pixel that differs to the last: the ones between are taken whatever they hold.
                int lo = r.left();
                int hi = r.right();
                while (lo <= hi && over(line[lo], under) == held[lo])
                    ++lo;
                while (hi > lo && over(line[hi], under) == held[hi])
                    --hi;
                if (lo > hi)
                    continue;
                for (int x = lo; x <= hi; ++x)
                    held[x] = over(line[x], under);
                auto& [first, end] = lines[y];
                first = first < 0 ? lo : std::min(first, lo);
                end = std::max(end, hi + 1);
            }
        }
        // Between two changed pixels of a line the picture gets what it holds already, and so do the pixels a run of
        // lines sent as one rectangle takes in beside each line's own: each request costs as much as a few pixels,
        // and the lines of a shape's edge come one by one.
        constexpr int requestInPixels = 6;
        for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
            const auto [first, end] = lines[y];
            if (first < 0)
                continue;
            if (!changed.isEmpty() && changed.last().bottom() == y - 1) {
                QRect& band = changed.last();
                const QRect merged = band.united(QRect(first, y, end - first, 1));
                if (qint64(merged.width()) * merged.height() <=
                    qint64(band.width()) * band.height() + (end - first) + requestInPixels) {
                    band = merged;
                    continue;
                }
            }
            changed.append(QRect(first, y, end - first, 1));
        }
        // Whole lines, as many as one request can carry.
        const std::size_t most = std::size_t(xcb_get_maximum_request_length(m_connection)) * 4 - 64;
        std::vector<std::uint32_t> data;
        for (const QRect& r : changed) {
            const int rows = std::max(1, int(most / (std::size_t(r.width()) * 4)));
            for (int top = r.top(); top <= r.bottom(); top += rows) {
                const int height = std::min(rows, r.bottom() + 1 - top);
                data.resize(std::size_t(r.width()) * std::size_t(height));
                std::uint32_t* out = data.data();
                for (int y = top; y < top + height; ++y) {
                    const auto* line = reinterpret_cast<const QRgb*>(picture.held.constScanLine(y));
                    for (int x = r.left(); x <= r.right(); ++x)
                        *out++ = picture.format.pixel(line[x]);
                }
                xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, picture.pixmap, picture.gc,
                              std::uint16_t(r.width()), std::uint16_t(height), std::int16_t(r.left()),
                              std::int16_t(top), 0, picture.format.depth, std::uint32_t(data.size() * 4),
                              reinterpret_cast<const std::uint8_t*>(data.data()));
            }
        }
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (!m_connection || type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const bool synthetic = event->response_type & 0x80;
        switch (event->response_type & 0x7f) {
        case 0: {
            // An error comes long before as many more requests have been sent quietly.
            const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
            return std::find(m_quiet.cbegin(), m_quiet.cend(), error->full_sequence) != m_quiet.cend();
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            if (const auto w = m_windows.find(reparent->window); w != m_windows.end())
                askTree(reparent->window, *w);
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (const auto w = m_windows.find(map->window); w != m_windows.end())
                askTree(map->window, *w);
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            // A manager's made-up report gives the place on the screen, not in the frame: only the server's count.
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (synthetic)
                break;
            if (const auto w = m_windows.find(configure->window); w != m_windows.end())
                askOwnSize(configure->window, *w);
            if (const auto client = m_frames.constFind(configure->window); client != m_frames.constEnd())
                if (const auto w = m_windows.find(*client); w != m_windows.end() && w->frame == configure->window)
                    askFrameSize(*w);
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (const auto w = m_windows.find(destroy->window); w != m_windows.end()) {
                forget(*w);
                m_windows.erase(w);
            }
            if (m_pictures.contains(destroy->window))
                dropPicture(destroy->window);
            if (const auto client = m_frames.constFind(destroy->window); client != m_frames.constEnd())
                if (const auto w = m_windows.find(*client); w != m_windows.end() && w->frame == destroy->window)
                    askTree(*client, *w);
            break;
        }
        default:
            break;
        }
        // Qt follows the same events.
        return false;
    }

private:
    struct Geometry
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        int border = 0;
    };
    struct Watched
    {
        // The requests asked and not yet answered; a newer one replaces an older.
        std::optional<unsigned> treeRequest;
        std::optional<unsigned> ownRequest;
        std::optional<unsigned> frameRequest;
        xcb_window_t frame = XCB_WINDOW_NONE;
        std::optional<Geometry> own;
        std::optional<Geometry> outer;
    };
    struct Picture
    {
        xcb_pixmap_t pixmap = XCB_PIXMAP_NONE;
        xcb_gcontext_t gc = 0;
        QSize size;
        PixelFormat format;
        QRgb fill = 0;
        // What the picture holds, opaque, as this process's colours.
        QImage held;
        // The window's shape as last set, in its pixels: the pixels the window shows. None while unshaped.
        std::optional<QRegion> shape;
        // The events the client took of the window before it stopped taking its exposures.
        std::optional<std::uint32_t> events;
    };

    static std::optional<Geometry> geometryOf(void* reply)
    {
        const auto* g = static_cast<const xcb_get_geometry_reply_t*>(reply);
        if (!g)
            return std::nullopt;
        return Geometry{g->x, g->y, g->width, g->height, g->border_width};
    }

    // Whether the request was answered: its reply then, or null for an error. Never waits.
    bool answered(std::optional<unsigned>& request, void** reply)
    {
        *reply = nullptr;
        if (!request)
            return false;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(m_connection, *request, reply, &error))
            return false;
        request.reset();
        std::free(error);
        return true;
    }

    void replace(std::optional<unsigned>& request, unsigned sequence)
    {
        if (request)
            xcb_discard_reply(m_connection, *request);
        request = sequence;
    }

    void askTree(xcb_window_t window, Watched& w)
    {
        replace(w.treeRequest, xcb_query_tree(m_connection, window).sequence);
        askOwnSize(window, w);
        forgetFrame(w);
        xcb_flush(m_connection);
    }

    void askOwnSize(xcb_window_t window, Watched& w)
    {
        replace(w.ownRequest, xcb_get_geometry(m_connection, window).sequence);
        xcb_flush(m_connection);
    }

    void askFrameSize(Watched& w)
    {
        if (w.frame == XCB_WINDOW_NONE)
            return;
        replace(w.frameRequest, xcb_get_geometry(m_connection, w.frame).sequence);
        xcb_flush(m_connection);
    }

    void forgetFrame(Watched& w)
    {
        if (w.frameRequest) {
            xcb_discard_reply(m_connection, *w.frameRequest);
            w.frameRequest.reset();
        }
        if (w.frame != XCB_WINDOW_NONE)
            m_frames.remove(w.frame);
        w.frame = XCB_WINDOW_NONE;
        w.outer.reset();
    }

    void forget(Watched& w)
    {
        for (std::optional<unsigned>* request : {&w.treeRequest, &w.ownRequest})
            if (*request)
                xcb_discard_reply(m_connection, **request);
        forgetFrame(w);
    }

    // A pixmap of the window's depth at least `size`, filled, keeping what the old one held; set as the window's
    // background, which the server fills newly shown pixels from.
    bool growPicture(xcb_window_t window, Picture& picture, QSize size)
    {
        size = size.expandedTo(QSize(1, 1));
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        // Grown between frames, so nothing waits for the answer: should the server refuse it, the requests on it fail
        // quietly and the window keeps what it had.
        quietly(xcb_create_pixmap(m_connection, picture.format.depth, pixmap, window, std::uint16_t(size.width()),
                                  std::uint16_t(size.height())));
        if (!picture.gc) {
            picture.gc = xcb_generate_id(m_connection);
            xcb_create_gc(m_connection, picture.gc, pixmap, 0, nullptr);
        }
        const std::uint32_t pixel = picture.format.pixel(picture.fill);
        const std::uint32_t foreground = picture.format.swapped ? __builtin_bswap32(pixel) : pixel;
        xcb_change_gc(m_connection, picture.gc, XCB_GC_FOREGROUND, &foreground);
        const xcb_rectangle_t all{0, 0, std::uint16_t(size.width()), std::uint16_t(size.height())};
        xcb_poly_fill_rectangle(m_connection, pixmap, picture.gc, 1, &all);
        if (picture.pixmap != XCB_PIXMAP_NONE) {
            xcb_copy_area(m_connection, picture.pixmap, pixmap, picture.gc, 0, 0, 0, 0,
                          std::uint16_t(picture.size.width()), std::uint16_t(picture.size.height()));
            xcb_free_pixmap(m_connection, picture.pixmap);
        }
        QImage held(size, QImage::Format_RGB32);
        held.fill(picture.fill | 0xff000000);
        if (!picture.held.isNull())
            for (int y = 0; y < std::min(picture.held.height(), size.height()); ++y)
                std::memcpy(held.scanLine(y), picture.held.constScanLine(y),
                            std::size_t(std::min(picture.held.width(), size.width())) * 4);
        picture.held = std::move(held);
        picture.pixmap = pixmap;
        picture.size = size;
        quietly(xcb_change_window_attributes(m_connection, window, XCB_CW_BACK_PIXMAP, &pixmap));
        return true;
    }

    xcb_connection_t* m_connection = nullptr;
    QHash<xcb_window_t, Watched> m_windows;
    // Each frame watched, and the window in it.
    QHash<xcb_window_t, xcb_window_t> m_frames;
    QHash<xcb_window_t, Picture> m_pictures;
    // The last requests sent quietly; 0 is no request's number, as a connection counts its first request 1.
    std::array<unsigned, 256> m_quiet{};
    std::size_t m_quietNext = 0;
};

// The pixel that stores the colour, opaque, in a true-colour window's visual: the bits no colour channel uses are
// alpha, all set.
std::optional<std::uint32_t> pixelOf(xcb_connection_t* connection, xcb_window_t window, const QColor& colour)
{
    std::optional<PixelFormat> format = visualFormatOf(connection, window);
    if (!format)
        return std::nullopt;
    // A pixel value in a request, not in image data: never byte-swapped.
    format->swapped = false;
    return format->pixel(colour.rgb());
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<std::uint32_t, 5> data)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (std::size_t i = 0; i < data.size(); ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// The connection of the application's X server; none off xcb or without a window.
xcb_connection_t* connectionFor(const QWindow* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return window && x11 ? x11->connection() : nullptr;
}

using ShapeRectangles = QVarLengthArray<xcb_rectangle_t, 128>;

// A region's rectangles as the shape extension takes them; a QRegion's are banded from the top, left to right.
ShapeRectangles shapeRectangles(const QRegion& region)
{
    ShapeRectangles rectangles;
    for (const QRect& r : region)
        rectangles.append(
            {std::int16_t(r.x()), std::int16_t(r.y()), std::uint16_t(r.width()), std::uint16_t(r.height())});
    return rectangles;
}

} // namespace

namespace X11WindowHints {

void pinToAllWorkspaces(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const std::array<xcb_atom_t, 3> states{atom(connection, "_NET_WM_STATE_STICKY"),
                                           atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    // Properties for a window the manager has yet to map, messages for one it manages already.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, std::uint32_t(states.size()),
                        states.data());
    if (window->isExposed()) {
        const xcb_window_t root = rootOf(connection, id);
        sendToRoot(connection, root, id, desktop, {allDesktops, 1, 0, 0, 0});
        sendToRoot(connection, root, id, state, {1, states[0], states[1], 1, 0});
        sendToRoot(connection, root, id, state, {1, states[2], 0, 1, 0});
    }
    xcb_flush(connection);
}

void cancelSystemMove(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    // _NET_WM_MOVERESIZE_CANCEL, from the pointer's button 1.
    const std::uint32_t cancel = 11;
    sendToRoot(connection, rootOf(connection, id), id, atom(connection, "_NET_WM_MOVERESIZE"), {0, 0, cancel, 1, 1});
    xcb_flush(connection);
}

namespace {

// Lives as long as the process; installed again for each new connection (a test may make a second application).
CompositorWatch& compositorWatch(xcb_connection_t* connection)
{
    static auto* watch = new CompositorWatch;
    if (!watch->watches(connection))
        qGuiApp->installNativeEventFilter(watch);
    return *watch;
}

WindowWatch& windowWatch(xcb_connection_t* connection)
{
    static auto* watch = new WindowWatch;
    if (!watch->watches(connection)) {
        qGuiApp->installNativeEventFilter(watch);
        watch->use(connection);
    }
    return *watch;
}

} // namespace

bool compositorActive(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return true;
    return compositorWatch(connection).isActive(connection, xcb_window_t(window->winId()));
}

bool translucencyShown(QWindow* window)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return true;
    return compositorWatch(connection).blends(connection, xcb_window_t(window->winId()));
}

void setExposedFill(QWindow* window, std::optional<QColor> colour, QSize pixels)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    const auto id = xcb_window_t(window->winId());
    WindowWatch& watch = windowWatch(connection);
    if (colour && colour->alpha() == 0) {
        watch.dropPicture(id);
        // Asked only when the window's drawing changes between opaque and translucent, never per frame.
        const std::optional<PixelFormat> format = visualFormatOf(connection, id);
        const std::uint32_t clear = 0;
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        if (format && format->rest != 0)
            xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXEL, &clear);
        else
            xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXMAP, &none);
    } else if (colour) {
        if (!watch.makePicture(id, pixels, colour->rgb())) {
            // A visual the picture cannot be made in: the colour alone.
            if (const std::optional<std::uint32_t> pixel = pixelOf(connection, id, *colour))
                xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXEL, &*pixel);
        }
    } else {
        watch.dropPicture(id);
        const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXMAP, &none);
    }
    xcb_flush(connection);
}

void putExposedFill(QWindow* window, const QImage& pixels, QPoint at, const QRegion& area, const QColor& under)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    windowWatch(connection).putIntoPicture(xcb_window_t(window->winId()), pixels, at, area, under.rgba() | 0xff000000,
                                           false);
}

void keepExposedFill(QWindow* window, const QImage& pixels, QPoint at, const QRegion& area)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    windowWatch(connection).putIntoPicture(xcb_window_t(window->winId()), pixels, at, area, 0xff000000, true);
}

void setShape(QWindow* window, const QRegion& pixels)
{
    if (!window)
        return;
    const qreal ratio = window->devicePixelRatio();
    xcb_connection_t* connection = connectionFor(window);
    if (connection)
        windowWatch(connection).shapeSet(xcb_window_t(window->winId()), pixels);
    if (ratio == 1 || !connection) {
        QRegion points = pixels;
        if (ratio != 1) {
            points = QRegion();
            for (const QRect& r : pixels)
                points += QRectF(QPointF(r.topLeft()) / ratio, QSizeF(r.size()) / ratio).toAlignedRect();
        }
        window->setMask(points);
        return;
    }
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present)
        return;
    const auto id = xcb_window_t(window->winId());
    if (pixels.isEmpty()) {
        // No shape at all, as Qt gives an empty mask.
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        const ShapeRectangles rectangles = shapeRectangles(pixels);
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             std::uint32_t(rectangles.size()), rectangles.constData());
    }
    xcb_flush(connection);
}

void shapeFrameLike(QWindow* window, const QRegion& shape)
{
    xcb_connection_t* connection = connectionFor(window);
    if (!connection)
        return;
    // Asked every frame: what the frame is was learnt from the server's reports, and nothing here waits for it.
    WindowWatch& watch = windowWatch(connection);
    const xcb_window_t frame = watch.bareFrame(xcb_window_t(window->winId()));
    if (frame == XCB_WINDOW_NONE)
        return;
    const ShapeRectangles rectangles = shapeRectangles(shape);
    // The manager may take its frame away at any moment.
    watch.quietly(xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                                       frame, 0, 0, std::uint32_t(rectangles.size()), rectangles.constData()));
    xcb_flush(connection);
}

} // namespace X11WindowHints
