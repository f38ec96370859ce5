#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "integrations/ScreenCapturing.h"

class QSocketNotifier;
class X11Display;

// System-wide hot keys, grabbed on the X root window through a connection of their own. Key codes and modifiers
// are given as the US-layout virtual key codes and modifier mask the rest of the app uses (command 256, shift 512);
// command means Ctrl here. Under a session without X11 nothing is grabbed and the log says so once.
class GlobalHotKey : public QObject
{
    Q_OBJECT
public:
    enum class Identifier
    {
        openChat,
        lookAtScreen
    };

    static constexpr unsigned commandModifier = 256;
    static constexpr unsigned shiftModifier = 512;

    using Handler = std::function<void(Identifier)>;

    // displayName empty: $DISPLAY.
    explicit GlobalHotKey(Handler handler, const QString& displayName = {}, QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Grabs the key; false (and a log line) when there is no display, the key is unknown or another client
    // holds it.
    bool registerKey(Identifier identifier, unsigned keyCode, unsigned modifiers);
    bool isConnected() const { return m_display != nullptr; }
    // Inside the handler: the application that was in front when its key went down (where the window manager names no
    // active window, the one with the keyboard focus), read then; a window gone by then gives a context marked
    // unreadable. Elsewhere, only the window named in front at the last change: which application it is of is read
    // for a press alone. Nothing without a display.
    std::optional<FrontmostContext> frontmostAtPress() const;

    // The X keysym for a US-layout virtual key code; nothing for keys the app does not use.
    static std::optional<unsigned> keysymForKeyCode(unsigned keyCode);

private:
    struct Grab
    {
        unsigned keycode = 0;
        unsigned modifiers = 0;
    };

    // _NET_ACTIVE_WINDOW as read at one moment: the sequence number of the reading request places it among this
    // connection's events. Only the window is kept: which application it is of is read when a press needs it.
    struct FrontmostRead
    {
        // 0 for none; nothing while the root has no such property.
        std::optional<std::uint32_t> window;
        std::uint32_t sequence = 0;
    };

    std::optional<unsigned> x11Keycode(unsigned keysym) const;
    void readEvents();
    void readFrontmost();
    // What was in front at a press, given the first change notice the server sent after it, if any (both as xcb's
    // full sequence numbers).
    const FrontmostRead& frontmostAt(std::optional<std::uint32_t> nextChange);
    // The application of the window a read names, read now.
    FrontmostContext applicationOf(const FrontmostRead& read) const;

    Handler m_handler;
    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, Grab> m_grabs;
    std::uint32_t m_activeWindowAtom = 0;
    // Oldest first; a read that follows a change notice may come after a press queued behind that notice.
    QList<FrontmostRead> m_reads;
    // The last change notice handled: the one that named what is in front at a press handled next.
    std::optional<std::uint32_t> m_lastChange;
    // The press being handled's, while its handler runs.
    std::optional<FrontmostContext> m_atPress;
};
