#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <xcb/xcb.h>

#include "platform/GlobalHotKey.h"
#include "platform/X11Display.h"
#include "support/PrivateX11Display.h"
#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"
#include "util/Log.h"

namespace {

constexpr unsigned commandShift = GlobalHotKey::commandModifier | GlobalHotKey::shiftModifier;

// Caps Lock is the display's state, shared with every later test: it goes back off whatever happens.
struct CapsLockOff
{
    X11Input& input;
    ~CapsLockOff() { input.setCapsLock(false); }
};

} // namespace

TEST(GlobalHotKeyTest, PressedChordsReachTheHandlerAlsoWithCapsLockOn)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(display);
    ASSERT_NE(input, nullptr) << "the test display has no XTEST extension";
    CapsLockOff restore{*input};

    using Id = GlobalHotKey::Identifier;
    QList<Id> pressed;
    GlobalHotKey keys([&](Id identifier) { pressed << identifier; }, display);
    ASSERT_TRUE(keys.registerKey(Id::openChat, 40, commandShift));
    ASSERT_TRUE(keys.registerKey(Id::lookAtScreen, 37, commandShift));

    for (bool capsLock : {false, true}) {
        SCOPED_TRACE(capsLock ? "Caps Lock on" : "Caps Lock off");
        ASSERT_TRUE(input->setCapsLock(capsLock));
        pressed.clear();
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'k'}));
        ASSERT_TRUE(waitUntil([&] { return pressed.size() == 1; }));
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'}));
        ASSERT_TRUE(waitUntil([&] { return pressed.size() == 2; }));

        // Near misses call nothing; the chord after them shows that their events have been read.
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, 'k'}));
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'j'}));
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::AltL, X11Input::ShiftL, 'l'}));
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'k'}));
        ASSERT_TRUE(waitUntil([&] { return pressed.size() >= 3; }));
        EXPECT_EQ(pressed, QList<Id>({Id::openChat, Id::lookAtScreen, Id::openChat}));
    }
}

// The application noted for a press is the one in front when the key went down: one that came forward before the
// press counts, one that comes forward between the press and its handling (the chat panel, still activating from the
// look before) does not. One that came forward just before the press and was named once more just after it (a window
// manager announces a window it activates a few times within milliseconds) counts too, though every read of it came
// only after that, as on a loaded machine: never a window read before it came forward.
TEST(GlobalHotKeyTest, TheApplicationInFrontAtThePressIsNotedForIt)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(display);
    ASSERT_NE(input, nullptr) << "the test display has no XTEST extension";
    X11TestWindow vault(display, "keepassxc", "KeePassXC", QStringLiteral("Passwords"), QRect(40, 40, 300, 200),
                        0x000000ff);
    vault.setPid(4242);
    X11TestWindow other(display, "quillmere-notes", "QuillmereNotes", QStringLiteral("Notes"), QRect(400, 40, 300, 200),
                        0x00ff0000);
    other.setPid(4243);
    // Both taken in by the window manager first: it focuses a window it maps, and a map it handles late would bring
    // the second forward after the first was activated below.
    ASSERT_TRUE(other.waitUntilActive());

    std::unique_ptr<GlobalHotKey> keys;
    QList<std::optional<FrontmostContext>> noted;
    keys =
        std::make_unique<GlobalHotKey>([&](GlobalHotKey::Identifier) { noted << keys->frontmostAtPress(); }, display);
    ASSERT_TRUE(keys->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift));

    const struct
    {
        const char* name;
        bool otherBeforeThePress;
        bool namedAgainAfterThePress;
    } cases[] = {
        {"another application comes forward before the press is handled", false, false},
        {"another application came forward before the press", true, false},
        {"another application came forward before the press and was named again after it", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vault.waitUntilActive());
        // As a running program's event loop reads it, soon after the change.
        ASSERT_TRUE(waitUntil([&] {
            return keys->frontmostAtPress() && keys->frontmostAtPress()->windowID == vault.id();
        })) << "the hot key's connection did not see the password manager come forward";
        const qsizetype before = noted.size();
        if (c.otherBeforeThePress) {
            ASSERT_TRUE(other.waitUntilActive());
        }
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'}));
        // Meanwhile this thread runs no event loop: the press waits unhandled.
        if (!c.otherBeforeThePress) {
            ASSERT_TRUE(other.waitUntilActive());
        }
        if (c.namedAgainAfterThePress) {
            // As the window manager does.
            const std::uint32_t id = other.id();
            setWindowProperty(input->display().connection(), input->display().root(), "_NET_ACTIVE_WINDOW", "WINDOW",
                              QByteArray(reinterpret_cast<const char*>(&id), sizeof id), 32);
        }
        ASSERT_TRUE(waitUntil([&] { return noted.size() > before; }));
        ASSERT_TRUE(noted.constLast().has_value());
        const FrontmostContext& front = *noted.constLast();
        const bool isOther = c.otherBeforeThePress;
        EXPECT_EQ(front.windowID, isOther ? other.id() : vault.id());
        EXPECT_EQ(front.applicationID, isOther ? QStringLiteral("QuillmereNotes") : QStringLiteral("KeePassXC"));
        EXPECT_EQ(front.processID, isOther ? 4243 : 4242);
    }
}

// Where no window manager names the active window, the application noted for a press is the one with the keyboard
// focus, found from the inner window a toolkit focuses up to its client window; none has it, nothing is in front.
TEST(GlobalHotKeyTest, WithoutAnActiveWindowNamedTheKeyboardFocusDecides)
{
    const std::unique_ptr<PrivateX11Display> server = PrivateX11Display::startBare(QSize(800, 600));
    if (!server)
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    const QString display = server->name();
    auto input = X11Input::open(display);
    ASSERT_NE(input, nullptr) << "the display has no XTEST extension";
    const X11PopupWindow notes(display, {"quillmere-notes", "QuillmereNotes", 4243, 0}, QRect(400, 40, 300, 200),
                               0x00ff0000);
    const X11PopupWindow vault(display, {"keepassxc", "KeePassXC", 4242, 0}, QRect(40, 40, 300, 200), 0x000000ff);
    const X11ChildWindow field(display, vault.id(), {}, QRect(20, 20, 100, 30), 0x00ffffff);
    ASSERT_NE(field.id(), 0u);
    const std::unique_ptr<X11Display> x11 = X11Display::open(display);
    ASSERT_NE(x11, nullptr);
    // In front when the hot key starts.
    giveFocus(x11->connection(), notes.id());

    std::unique_ptr<GlobalHotKey> keys;
    QList<std::optional<FrontmostContext>> noted;
    keys =
        std::make_unique<GlobalHotKey>([&](GlobalHotKey::Identifier) { noted << keys->frontmostAtPress(); }, display);
    ASSERT_TRUE(keys->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift));
    const struct
    {
        const char* name;
        std::uint32_t focus;
        FrontmostContext front;
    } cases[] = {
        {"the password manager's inner window", field.id(), {QStringLiteral("KeePassXC"), 4242, vault.id()}},
        {"another application's window", notes.id(), {QStringLiteral("QuillmereNotes"), 4243, notes.id()}},
        // Focus none (None) would let no key through at all.
        {"the focus following the pointer", XCB_INPUT_FOCUS_POINTER_ROOT, {}},
        {"the password manager again", vault.id(), {QStringLiteral("KeePassXC"), 4242, vault.id()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        giveFocus(x11->connection(), c.focus);
        const qsizetype before = noted.size();
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'}));
        ASSERT_TRUE(waitUntil([&] { return noted.size() > before; }));
        ASSERT_TRUE(noted.constLast().has_value());
        EXPECT_EQ(*noted.constLast(), c.front);
    }
}

// Only the window in front is noted at each change; which application it is of is read when a press needs it. A
// window gone by then could have been a password manager's: the press notes it as unreadable, and nothing is captured
// for it, whatever the application was.
TEST(GlobalHotKeyTest, AWindowGoneBeforeThePressIsHandledIsNotedAsUnreadable)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(display);
    ASSERT_NE(input, nullptr) << "the test display has no XTEST extension";
    std::unique_ptr<GlobalHotKey> keys;
    QList<std::optional<FrontmostContext>> noted;
    keys =
        std::make_unique<GlobalHotKey>([&](GlobalHotKey::Identifier) { noted << keys->frontmostAtPress(); }, display);
    ASSERT_TRUE(keys->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift));

    for (const QByteArray& wmClass : {QByteArray("KeePassXC"), QByteArray("QuillmereNotes")}) {
        SCOPED_TRACE(wmClass.constData());
        auto window = std::make_unique<X11TestWindow>(display, wmClass.toLower(), wmClass, QStringLiteral("Front"),
                                                      QRect(40, 40, 300, 200), 0x000000ff);
        window->setPid(4242);
        const X11Display::WindowId id = window->id();
        ASSERT_TRUE(window->waitUntilActive());
        ASSERT_TRUE(waitUntil([&] { return keys->frontmostAtPress() && keys->frontmostAtPress()->windowID == id; }))
            << "the hot key's connection did not see the window come forward";
        const qsizetype before = noted.size();
        ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'l'}));
        // Meanwhile this thread runs no event loop: the press waits unhandled while the window goes.
        window.reset();
        ASSERT_TRUE(waitUntil([&] { return noted.size() > before; }));
        ASSERT_TRUE(noted.constLast().has_value());
        EXPECT_TRUE(noted.constLast()->unreadable);
        EXPECT_EQ(noted.constLast()->windowID, id);
        EXPECT_TRUE(noted.constLast()->applicationID.isEmpty());
    }
}

TEST(GlobalHotKeyTest, KeyHeldByAnotherClientIsLoggedAndReported)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";

    auto first = std::make_unique<GlobalHotKey>([](GlobalHotKey::Identifier) {}, display);
    ASSERT_TRUE(first->isConnected());
    EXPECT_TRUE(first->registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_TRUE(first->registerKey(GlobalHotKey::Identifier::lookAtScreen, 37, commandShift));

    LogCapture log;
    GlobalHotKey second([](GlobalHotKey::Identifier) {}, display);
    EXPECT_FALSE(second.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_TRUE(log.contains("Ctrl+Shift+K is held by another program"));

    // Once the holder lets go, the key is free again.
    first.reset();
    EXPECT_TRUE(second.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
}

TEST(GlobalHotKeyTest, WithoutADisplayNothingIsGrabbedAndTheLogSaysSo)
{
    LogCapture log;
    GlobalHotKey keys([](GlobalHotKey::Identifier) {}, QStringLiteral(":9999"));
    EXPECT_FALSE(keys.isConnected());
    EXPECT_FALSE(keys.registerKey(GlobalHotKey::Identifier::openChat, 40, commandShift));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.contains("global hot keys are off"));
}

TEST(GlobalHotKeyTest, OnlyTheAppsKeysAreKnown)
{
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(40), 0x6bu);
    EXPECT_EQ(GlobalHotKey::keysymForKeyCode(37), 0x6cu);
    EXPECT_FALSE(GlobalHotKey::keysymForKeyCode(0).has_value());
}
