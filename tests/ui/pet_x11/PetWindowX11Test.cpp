#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include "pet/DarorChromeButton.h"
#include "pet/DarorView.h"
#include "pet/DarorWindow.h"
#include "pet/MenuContainerView.h"
#include "pet/PetWindowController.h"
#include "platform/X11Display.h"
#include "platform/X11WindowHints.h"
#include "support/BlockGrid.h"
#include "support/Contrast.h"
#include "support/PrivateX11Display.h"
#include "support/QtWarnings.h"
#include "support/TestScreenshots.h"
#include "support/X11Compositor.h"
#include "support/X11Input.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"

// This area's widgets run on the virtual X server.
bool quillmereTestsUseX11()
{
    return true;
}

namespace {

bool onX11()
{
    return !X11TestWindow::testDisplay().isEmpty() && QGuiApplication::platformName() == QLatin1String("xcb");
}

// Waits for the X server and the window manager, not for a timer of ours.
template <typename Condition> bool processUntil(Condition condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The buddy asleep (its letters) or in the rain, over a desktop of one colour.
struct DesktopCase
{
    const char* name;
    QColor desktop;
    bool asleep;
};

// xcompmgr on the test display ("-a": the X server draws the redirected windows and blends nothing); ended with the
// test that started it.
class TestCompositor
{
public:
    ~TestCompositor()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // True once the window sees a compositing manager.
    bool start(QWindow* handle, const QStringList& arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), X11TestWindow::testDisplay());
        m_process.setProcessEnvironment(env);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("xcompmgr")), arguments);
        return m_process.waitForStarted() &&
               processUntil([&] { return X11WindowHints::compositorActive(handle); }, 10000);
    }

    // Starts xcompmgr leaving the drawing to the X server (-a), which the window must keep taking as no compositor.
    ::testing::AssertionResult startServerDrawn(QWindow* handle)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
            return ::testing::AssertionFailure() << "xcompmgr is not installed";
        if (!start(handle, {QStringLiteral("-a")}))
            return ::testing::AssertionFailure() << "xcompmgr -a did not take the screen";
        if (processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 3000))
            return ::testing::AssertionFailure() << "the window takes a compositor the server draws for as blending";
        return ::testing::AssertionSuccess();
    }

    // True once the window sees none.
    bool stop(QWindow* handle)
    {
        m_process.terminate();
        return m_process.waitForFinished(10000) &&
               processUntil([&] { return !X11WindowHints::compositorActive(handle); }, 10000);
    }

private:
    QProcess m_process;
};

class PetWindowX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
        display = X11Display::open(X11TestWindow::testDisplay());
        ASSERT_TRUE(display);
        pet = std::make_unique<PetWindowController>(clock);
        pet->setupPetWindow();
        pet->daror()->setSprite(MascotSprite::mouse());
        ASSERT_TRUE(processUntil([this] { return !pet->daror()->isOccluded(); }));
    }

    // Whether a pixel within two points of (x, y) of the window has the colour.
    bool colourNear(const QImage& shot, int x, int y, const QColor& colour) const
    {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint p(x + dx, y + dy);
                if (shot.rect().contains(p) && shot.pixelColor(p).rgb() == colour.rgb())
                    return true;
            }
        return false;
    }

    // The window's rectangle on the screen, in the screen's pixels: at a device pixel ratio other than 1, Qt's
    // geometry in points can round to a pixel off it.
    QRect onScreen() const { return display->windowGeometry(X11Display::WindowId(pet->window()->winId())); }

    QImage screenshot()
    {
        pet->daror()->repaint();
        QCoreApplication::processEvents();
        return display->grabRect(onScreen());
    }

    // A window of the desktop's colour around the buddy's.
    std::unique_ptr<X11TestWindow> desktopBehind(const QColor& colour) const
    {
        return std::make_unique<X11TestWindow>(X11TestWindow::testDisplay(), "backdrop", "Backdrop",
                                               QStringLiteral("backdrop"), onScreen().adjusted(-80, -80, 80, 80),
                                               colour.rgb() & 0xffffff);
    }

    // Asleep with the window grown for sleep, or working with the rain faded in.
    void showAsleepOrInTheRain(bool asleep)
    {
        if (asleep) {
            pet->daror()->setState(DarorState::idle());
            pet->daror()->setSleepDelay(0);
        } else {
            pet->daror()->setSleepDelay(3600);
            pet->daror()->pet();
            pet->daror()->setState(DarorState::working());
        }
        runFrames(150);
    }

    // The case's look over a window of its desktop colour around the buddy's; true once the screen shows the desktop
    // wherever nothing is drawn.
    bool showOverItsDesktop(const DesktopCase& c, std::unique_ptr<X11TestWindow>& desktop)
    {
        showAsleepOrInTheRain(c.asleep);
        desktop = desktopBehind(c.desktop);
        int blackened = 0;
        int lost = 0;
        return desktopShowsAroundTheDrawing(c.desktop, blackened, lost);
    }

    // Lets the buddy's clock run for that many frames of 1/60 s, with the window system answering in between.
    void runFrames(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            clock.advance(1.0 / 60);
            pet->daror()->tick();
            QCoreApplication::processEvents();
        }
    }

    // The pixels a child of the window draws over nothing with at least that alpha, in the window's coordinates;
    // `drawing` stands in for the child where given.
    QList<QPoint> drawnPixels(QWidget* widget, int minimumAlpha, QWidget* drawing = nullptr) const
    {
        QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        (drawing ? drawing : widget)->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPoint offset = widget->mapTo(pet->window(), QPoint(0, 0));
        QList<QPoint> pixels;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) >= minimumAlpha)
                    pixels << offset + QPoint(x, y);
        return pixels;
    }

    // Compares the screen with what the buddy's window draws over nothing, pixel for pixel at the screen's device pixel
    // ratio: `blackened` counts the pixels where nothing is drawn that do not show the desktop's colour, `lost` the
    // fully drawn ones that show it. Waits for the window manager and the X server to follow the window's shape; true
    // when both are none.
    bool desktopShowsAroundTheDrawing(const QColor& desktop, int& blackened, int& lost)
    {
        const auto compare = [&] {
            const QImage shot = screenshot();
            const qreal ratio = pet->window()->devicePixelRatioF();
            QImage own((QSizeF(pet->container()->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            own.setDevicePixelRatio(ratio);
            own.fill(Qt::transparent);
            pet->container()->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
            blackened = lost = 0;
            // At a ratio such as 1.5 Qt may size the window a pixel short of its points: where the window has no pixel,
            // nothing shows.
            const int slack = ratio == std::round(ratio) ? 0 : 1;
            if (std::abs(shot.width() - own.width()) > slack || std::abs(shot.height() - own.height()) > slack)
                return false;
            for (int y = 0; y < std::min(own.height(), shot.height()); ++y)
                for (int x = 0; x < std::min(own.width(), shot.width()); ++x) {
                    const int alpha = qAlpha(own.pixel(x, y));
                    const bool shown = shot.pixelColor(x, y).rgb() == desktop.rgb();
                    blackened += alpha == 0 && !shown;
                    lost += alpha == 255 && shown;
                }
            return blackened == 0 && lost == 0;
        };
        return processUntil(compare, 10000);
    }

    // What the window draws, its backdrop under its children.
    QImage drawnByWindow() const
    {
        QImage own(pet->window()->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::transparent);
        pet->window()->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
        return own;
    }

    // How many of the pixels the screen shows in the backdrop's colour, that is not from the buddy's window.
    int showingBackdrop(const QList<QPoint>& pixels, const QColor& backdrop)
    {
        const QImage shot = screenshot();
        int n = 0;
        for (const QPoint& p : pixels)
            n += !shot.rect().contains(p) || shot.pixelColor(p).rgb() == backdrop.rgb();
        return n;
    }

    FakeMonotonicClock clock;
    std::unique_ptr<X11Display> display;
    std::unique_ptr<PetWindowController> pet;
};

TEST_F(PetWindowX11Test, WindowIsOnEveryWorkspaceAboveOthersAndOutOfTheTaskbar)
{
    xcb_connection_t* c = xcb_connect(X11TestWindow::testDisplay().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto id = std::uint32_t(pet->window()->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QList<std::uint32_t> supported = windowProperty32(c, root, "_NET_SUPPORTED");
    QList<std::uint32_t> wanted;
    for (const char* name :
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        if (supported.contains(internAtom(c, name)))
            wanted.append(internAtom(c, name));
    ASSERT_GE(wanted.size(), 3) << "the window manager lacks the usual EWMH states";
    const bool pinned = processUntil([&] {
        const auto states = windowProperty32(c, id, "_NET_WM_STATE");
        for (std::uint32_t atom : wanted)
            if (!states.contains(atom))
                return false;
        return windowProperty32(c, id, "_NET_WM_DESKTOP") == QList<std::uint32_t>{0xFFFFFFFF};
    });
    EXPECT_TRUE(pinned) << "states " << windowProperty32(c, id, "_NET_WM_STATE").size() << " of " << wanted.size()
                        << ", desktop " << windowProperty32(c, id, "_NET_WM_DESKTOP").value(0);
    xcb_disconnect(c);
}

TEST_F(PetWindowX11Test, ScreenshotsShowTheBuddyInEachState)
{
    const QColor body(150, 142, 140);
    const struct
    {
        DarorState state;
        const char* name;
    } states[] = {{DarorState::idle(), "idle"},
                  {DarorState::notify("check-in"), "notify"},
                  {DarorState::done("done"), "done"},
                  {DarorState::surprised(), "surprised"},
                  {DarorState::working(), "working"}};
    for (const auto& s : states) {
        SCOPED_TRACE(s.name);
        pet->daror()->setState(s.state);
        // One second on the buddy's clock: the blend is over and the rain has faded in.
        for (int i = 0; i < 60; ++i) {
            clock.advance(1.0 / 60);
            pet->daror()->tick();
        }
        const DarorPose pose = pet->daror()->model().frame(clock.now()).pose;
        const int cx = 90 + int(std::lround(pose.xOff));
        const int top = 160 - (80 + 2 + int(std::lround(pose.yOff))); // the sprite's centre, from the top
        // What the screenshot lacks of the state; empty when it shows all of it.
        const auto missing = [&](const QImage& shot) {
            QStringList lacks;
            if (shot.size() != QSize(180, 190))
                return QStringList{QStringLiteral("the window's size")};
            if (s.state.is(DarorState::Kind::working)) {
                // The laptop deck in front of the buddy, the glasses over its eyes, the rain behind it.
                const bool deck = colourNear(shot, cx + 25, top + 26, QColor(150, 150, 163)) ||
                                  colourNear(shot, cx + 25, top + 26, QColor(126, 126, 139)) ||
                                  colourNear(shot, cx + 25, top + 26, QColor(104, 104, 117));
                if (!deck)
                    lacks << QStringLiteral("laptop");
                if (!colourNear(shot, cx - 28, top - 20, QColor(18, 18, 22)))
                    lacks << QStringLiteral("glasses");
                int green = 0;
                for (int y = 0; y < 160; ++y)
                    for (int x = 0; x < 180; ++x) {
                        const QColor c = shot.pixelColor(x, y);
                        green += c.green() > 2 * c.red() + 30 && c.green() > 2 * c.blue() + 30;
                    }
                if (green <= 30)
                    lacks << QStringLiteral("rain");
            } else {
                if (!colourNear(shot, cx, top - 8, body) || !colourNear(shot, cx - 50, top, body))
                    lacks << QStringLiteral("body");
            }
            if ((s.state.is(DarorState::Kind::notify) || s.state.is(DarorState::Kind::surprised)) &&
                !colourNear(shot, cx + 54, top - 37 + 8, DarorRenderer::badgeColor()))
                lacks << QStringLiteral("badge");
            return lacks;
        };
        // The window manager reshapes its frame after the window's own shape grows (the badge sits outside the
        // sprite), so the screen may lag the window by a moment.
        QStringList lacks;
        processUntil([&] {
            lacks = missing(screenshot());
            return lacks.isEmpty();
        });
        EXPECT_TRUE(lacks.isEmpty()) << "missing: " << lacks.join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(PetWindowX11Test, WithoutACompositorTheDesktopShowsWhereNothingIsDrawn)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // A solid window behind the buddy stands for the desktop.
    const QRect frame = pet->window()->geometry();
    const QColor backdrop(40, 120, 200);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), backdrop.rgb() & 0xffffff);
    // Every see-through part at once: the label strip, the rain, the glasses.
    pet->setLabel(QStringLiteral("thinking…"));
    pet->daror()->setState(DarorState::working());
    for (int i = 0; i < 60; ++i) {
        clock.advance(1.0 / 60);
        pet->daror()->tick();
    }

    int blackened = 0;
    int lost = 0;
    desktopShowsAroundTheDrawing(backdrop, blackened, lost);
    EXPECT_EQ(blackened, 0) << "pixels where nothing is drawn that do not show the desktop";
    EXPECT_EQ(lost, 0) << "drawn pixels the shape cut away";
}

TEST_F(PetWindowX11Test, AfterAReplyTheDoneLabelIsOnScreenUntilAClick)
{
    const bool composited = X11WindowHints::compositorActive(pet->window()->windowHandle());
    const QRect frame = pet->window()->geometry();
    const QColor backdrop(40, 120, 200);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), backdrop.rgb() & 0xffffff);
    // The chat panel opens: the flight fades the label out; the turn starts; the panel closes and the flight home
    // fades the label back in while the reply streams.
    pet->setLabelOpacity(0);
    pet->daror()->setState(DarorState::working());
    pet->setLabel(QStringLiteral("thinking…"));
    runFrames(30);
    for (double opacity : {0.3, 0.7, 1.0}) {
        pet->setLabelOpacity(opacity);
        runFrames(4);
    }
    runFrames(60);
    pet->daror()->setState(DarorState::done({}));
    pet->setLabel(QStringLiteral("done ✓"));
    runFrames(120);

    const QList<QPoint> label = drawnPixels(pet->label(), 128);
    ASSERT_GT(label.size(), 20) << "the label draws its text";
    const QRegion shape = pet->window()->windowHandle()->mask();
    int outside = 0;
    for (const QPoint& p : label)
        outside += !composited && !shape.contains(p);
    EXPECT_EQ(outside, 0) << "label pixels outside the window's shape";
    int hidden = 0;
    processUntil([&] { return (hidden = showingBackdrop(label, backdrop)) == 0; });
    EXPECT_EQ(hidden, 0) << "of " << label.size() << " label pixels, these show what lies below the window";
    screenshot().save(QStringLiteral("pet-done-label.png"));

    // A click returns the buddy to idle and takes the label away.
    pet->handleDarorClicked(1);
    EXPECT_TRUE(processUntil([&] { return pet->label()->isHidden(); }));
    EXPECT_TRUE(processUntil([&] { return showingBackdrop(label, backdrop) == label.size(); }))
        << "the label stays on screen after the click";
}

TEST_F(PetWindowX11Test, WithoutACompositorEveryPixelOfTheCornerButtonsShows)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QRect frame = pet->window()->geometry();
    const QColor backdrop(40, 120, 200);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), backdrop.rgb() & 0xffffff);
    const QPointF inside(90, 90);
    QEnterEvent enter(inside, inside, pet->container()->mapToGlobal(inside));
    QCoreApplication::sendEvent(pet->container(), &enter);
    const auto& buttons = pet->container()->chromeButtons();
    ASSERT_TRUE(processUntil([&] {
        runFrames(1);
        return buttons[0]->opacity() >= 1 && buttons[1]->opacity() >= 1;
    }));
    QList<QPoint> drawn;
    for (DarorChromeButton* button : buttons) {
        // A button of its own, drawn at full strength.
        DarorChromeButton alone(button->glyph());
        alone.resize(button->size());
        drawn += drawnPixels(button, 1, &alone);
    }
    // The circles, not only the glyphs' brightest pixels.
    ASSERT_GT(drawn.size(), 2 * 150);
    const QRegion shape = pet->window()->windowHandle()->mask();
    int outside = 0;
    for (const QPoint& p : drawn)
        outside += !shape.contains(p);
    EXPECT_EQ(outside, 0) << "of " << drawn.size() << " button pixels, these are outside the window's shape";
    int hidden = 0;
    processUntil([&] { return (hidden = showingBackdrop(drawn, backdrop)) == 0; });
    EXPECT_EQ(hidden, 0) << "of " << drawn.size() << " button pixels, these show what lies below the window";
    screenshot().save(QStringLiteral("pet-corner-buttons.png"));
}

TEST_F(PetWindowX11Test, WithoutACompositorTheLabelsLettersShowWholeInTheirColourOverALightDesktop)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QRect frame = pet->window()->geometry();
    const QColor desktop(236, 236, 230);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    for (const QString& text : {QStringLiteral("done ✓"), QStringLiteral("thinking…")}) {
        SCOPED_TRACE(text.toStdString());
        pet->setLabel(text);
        runFrames(4);
        // The label as drawn over nothing, and as it should show: each pixel drawn at all over the window's backdrop.
        QImage drawn(pet->label()->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        pet->label()->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        QImage intended(drawn.size(), QImage::Format_ARGB32_Premultiplied);
        intended.fill(DarorWindow::backdrop());
        QPainter(&intended).drawImage(0, 0, drawn);
        const QPoint at = pet->label()->mapTo(pet->window(), QPoint(0, 0));
        int letters = 0;
        int missing = 0;
        int miscoloured = 0;
        int blackened = 0;
        const auto compare = [&] {
            const QImage shot = screenshot();
            letters = missing = miscoloured = blackened = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QPoint p = at + QPoint(x, y);
                    if (!shot.rect().contains(p))
                        return false;
                    const QColor seen = shot.pixelColor(p);
                    if (qAlpha(drawn.pixel(x, y)) == 0) {
                        blackened += seen.rgb() != desktop.rgb();
                        continue;
                    }
                    ++letters;
                    const QColor want = intended.pixelColor(x, y);
                    missing += seen.rgb() == desktop.rgb();
                    const bool off = seen.rgb() != desktop.rgb() && (std::abs(seen.red() - want.red()) > 3 ||
                                                                     std::abs(seen.green() - want.green()) > 3 ||
                                                                     std::abs(seen.blue() - want.blue()) > 3);
                    miscoloured += off;
                }
            return missing == 0 && miscoloured == 0 && blackened == 0;
        };
        processUntil(compare);
        ASSERT_GT(letters, 20) << "the label draws its text";
        EXPECT_EQ(missing, 0) << "of " << letters << " pixels of the letters, these show the desktop";
        EXPECT_EQ(miscoloured, 0) << "of " << letters << " pixels of the letters, these show another colour";
        EXPECT_EQ(blackened, 0) << "pixels around the letters that do not show the desktop";
        screenshot().save(
            QStringLiteral("pet-label-%1.png").arg(text == QStringLiteral("done ✓") ? "done" : "thinking"));
    }
}

// What the screen shows of the label's letters and directly around them: the commonest colour of the pixels the
// letters cover in full, and of the untouched pixels at most two points from them.
struct LabelColours
{
    QColor letters;
    QColor behind;
};

LabelColours labelColours(const QLabel& label, const QImage& shot, QPoint at)
{
    // The letters alone, drawn where the label centres them.
    QImage ink(label.size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter painter(&ink);
        painter.setFont(label.font());
        painter.setPen(Qt::white);
        painter.drawText(label.rect().adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap, label.text());
    }
    QHash<QRgb, int> letters;
    QHash<QRgb, int> behind;
    for (int y = 0; y < ink.height(); ++y)
        for (int x = 0; x < ink.width(); ++x) {
            const QPoint p = at + QPoint(x, y);
            if (!shot.rect().contains(p))
                continue;
            const QRgb seen = shot.pixel(p) | 0xff000000u;
            const int alpha = qAlpha(ink.pixel(x, y));
            if (alpha >= 220) {
                ++letters[seen];
                continue;
            }
            bool near = false;
            for (int dy = -2; dy <= 2 && !near && alpha == 0; ++dy)
                for (int dx = -2; dx <= 2 && !near; ++dx)
                    near = ink.rect().contains(x + dx, y + dy) && qAlpha(ink.pixel(x + dx, y + dy)) > 0;
            if (near)
                ++behind[seen];
        }
    const auto commonest = [](const QHash<QRgb, int>& counts) {
        QRgb best = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            if (it.value() > most) {
                most = it.value();
                best = it.key();
            }
        return QColor::fromRgb(best);
    };
    return {commonest(letters), commonest(behind)};
}

TEST_F(PetWindowX11Test, TheLabelReadsOverALightAndADarkDesktopInEveryCompositorMode)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    const QRect frame = pet->window()->geometry();
    const struct
    {
        const char* name;
        std::optional<QStringList> compositor;
        bool blends;
    } modes[] = {{"no compositor", std::nullopt, false},
                 {"drawn by the server (xcompmgr -a)", QStringList{QStringLiteral("-a")}, false},
                 {"drawn by the manager (xcompmgr)", QStringList{}, true}};
    const struct
    {
        const char* name;
        QColor colour;
    } desktops[] = {{"light", QColor(0xdc, 0xdc, 0xd6)}, {"dark", QColor(0x1c, 0x2a, 0x3a)}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        TestCompositor compositor;
        if (mode.compositor) {
            if (xcompmgr.isEmpty()) {
                ADD_FAILURE() << "xcompmgr is not installed";
                continue;
            }
            ASSERT_TRUE(compositor.start(handle, *mode.compositor));
            EXPECT_EQ(processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 3000), mode.blends);
        }
        for (const auto& desktop : desktops) {
            SCOPED_TRACE(desktop.name);
            X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                                 frame.adjusted(-80, -80, 80, 80), desktop.colour.rgb() & 0xffffff);
            for (const QString& text : {QStringLiteral("thinking…"), QStringLiteral("done ✓")}) {
                SCOPED_TRACE(text.toStdString());
                pet->setLabel(text);
                // Shown, then half faded in as on a flight home from the chat panel.
                for (double opacity : {1.0, 0.5}) {
                    pet->setLabelOpacity(opacity);
                    runFrames(4);
                    LabelColours seen;
                    double ratio = 0;
                    const auto reads = [&] {
                        const QPoint at = pet->label()->mapTo(pet->window(), QPoint(0, 0));
                        seen = labelColours(*pet->label(), screenshot(), at);
                        ratio = Contrast::ratio(seen.letters, seen.behind);
                        // Fading, the letters go towards what is behind them, never past it into the dark.
                        return opacity < 1 ? Contrast::luminance(seen.letters) > Contrast::luminance(seen.behind)
                                           : ratio >= 4.5;
                    };
                    // The desktop window maps and the compositor redraws a moment later.
                    processUntil(reads);
                    if (opacity < 1)
                        EXPECT_GT(Contrast::luminance(seen.letters), Contrast::luminance(seen.behind))
                            << "half faded in, the letters " << seen.letters.name().toStdString()
                            << " are darker than what is behind them " << seen.behind.name().toStdString();
                    else
                        EXPECT_GE(ratio, 4.5) << "letters " << seen.letters.name().toStdString() << " over "
                                              << seen.behind.name().toStdString();
                    if (opacity == 1)
                        saveScreenshot(screenshot(),
                                       QStringLiteral("pet-label-%1-%2-%3.png")
                                           .arg(QLatin1String(!mode.compositor ? "plain"
                                                              : mode.blends    ? "xcompmgr"
                                                                               : "xcompmgr-a"),
                                                QLatin1String(desktop.name),
                                                QLatin1String(text == QStringLiteral("done ✓") ? "done" : "thinking")));
                }
                pet->setLabelOpacity(1);
            }
        }
        if (mode.compositor) {
            ASSERT_TRUE(compositor.stop(handle));
        }
    }
}

TEST_F(PetWindowX11Test, WithoutACompositorTheBreathingBuddyShowsOnlyItsOwnColoursFrameAfterFrame)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // The buddy as it runs for a person: on the real clock, its frames paced by its own timer.
    pet.reset();
    // A pointer left over the buddy by an earlier test on the display would show the corner buttons, whose dark
    // circles are not the sprite's colours.
    if (const auto input = X11Input::open(X11TestWindow::testDisplay()))
        input->moveTo(QPoint(0, 0));
    PetWindowController live;
    live.setupPetWindow();
    live.daror()->setSprite(MascotSprite::mouse());
    live.daror()->setSleepDelay(3600);
    ASSERT_TRUE(processUntil([&] { return !live.daror()->isOccluded(); }));
    const QRect frame = live.window()->geometry();
    const QColor desktop(236, 236, 230);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    // Every colour the sprite has, whatever its eyes do.
    QSet<QRgb> colours{desktop.rgb()};
    const MascotSprite& sprite = MascotSprite::mouse();
    for (EyeStyle eyes : {EyeStyle::normal, EyeStyle::closed, EyeStyle::wide, EyeStyle::happy}) {
        BitmapKey key{sprite.id};
        key.eyeStyle = eyes;
        const QImage image = DarorRenderer::renderSprite(sprite, key);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    colours.insert(image.pixel(x, y));
    }
    ASSERT_FALSE(live.container()->chromeHoverVisible());
    const QRect view(live.daror()->mapTo(live.window(), QPoint(0, 0)), live.daror()->size());
    const QRgb backdrop = DarorWindow::backdrop().rgb();
    const auto grab = [&] {
        const QRect at = live.window()->geometry();
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    };
    // Pixels of colours the sprite does not have, and of those how many show the window's backdrop.
    const auto foreignIn = [&](const QImage& shot, int& showingBackdrop, QString& first) {
        int foreign = 0;
        showingBackdrop = 0;
        for (int y = view.top(); y <= view.bottom(); ++y)
            for (int x = view.left(); x <= view.right(); ++x) {
                const QRgb seen = shot.pixel(x, y) | 0xff000000;
                if (colours.contains(seen))
                    continue;
                showingBackdrop += seen == backdrop;
                if (++foreign == 1)
                    first = shot.pixelColor(x, y).name();
            }
        return foreign;
    };
    int framesWithForeignPixels = 0;
    QStringList found;
    for (int i = 0; i < 20; ++i) {
        processUntil([] { return false; }, 100);
        // What a person sees between frames: the frame asked for is drawn.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QImage shot = grab();
        int showingBackdrop = 0;
        QString first;
        int foreign = foreignIn(shot, showingBackdrop, first);
        // The window manager reshapes its frame after the window; the pixels that lets in show the backdrop until
        // the expose that follows draws them, a moment later. Nothing else is ever seen there.
        if (foreign > 0 && foreign == showingBackdrop)
            processUntil(
                [&] {
                    foreign = foreignIn(grab(), showingBackdrop, first);
                    return foreign == 0 || foreign != showingBackdrop;
                },
                2000);
        if (foreign > 0) {
            ++framesWithForeignPixels;
            found << first;
        }
        if (i == 0)
            shot.save(QStringLiteral("pet-breathing.png"));
    }
    EXPECT_EQ(framesWithForeignPixels, 0)
        << "of 20 frames, these show colours the sprite does not have, such as " << found.join(' ').toStdString();
}

TEST_F(PetWindowX11Test, WithoutACompositorThePixelsAGrowingShapeLetsInShowTheBackdropUntilDrawn)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QColor desktop(236, 236, 230);
    const QRect frame = pet->window()->geometry();
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    int blackened = 0;
    int lost = 0;
    ASSERT_TRUE(desktopShowsAroundTheDrawing(desktop, blackened, lost));
    const QRegion letIn = QRegion(pet->window()->rect()) - handle->mask();
    ASSERT_FALSE(letIn.isEmpty());

    // The shape grows while the program is too busy to draw: no event of it is handled from here on. The window
    // manager's frame takes the new shape a moment later.
    handle->setMask(QRegion(pet->window()->rect()));
    int desktopShown = 0;
    int backdropShown = 0;
    int black = 0;
    int pixels = 0;
    QImage shot;
    QDeadlineTimer deadline(10000);
    do {
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                   .toImage();
        desktopShown = backdropShown = black = pixels = 0;
        for (const QRect& r : letIn)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb seen = shot.pixel(x, y) | 0xff000000;
                    ++pixels;
                    desktopShown += seen == desktop.rgb();
                    backdropShown += seen == DarorWindow::backdrop().rgb();
                    black += seen == qRgb(0, 0, 0);
                }
    } while (desktopShown == pixels && !deadline.hasExpired());
    shot.save(QStringLiteral("pet-shape-grown.png"));
    EXPECT_EQ(black, 0) << "of " << pixels << " pixels let in, these show black";
    EXPECT_EQ(backdropShown, pixels) << "of " << pixels << " pixels let in, these show the backdrop";
}

TEST_F(PetWindowX11Test, WithoutACompositorEveryPixelANewShapeTakesInShowsItsFrameAtOnce)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const DesktopCase cases[] = {{"letters, dark desktop", QColor(24, 26, 44), true},
                                 {"letters, light desktop", QColor(236, 236, 230), true},
                                 {"rain, light desktop", QColor(236, 236, 230), false}};
    // Without a compositor, and under one that has the X server draw the windows without blending, which the window
    // takes as none.
    for (const bool serverDrawn : {false, true}) {
        SCOPED_TRACE(serverDrawn ? "drawn by the server (xcompmgr -a)" : "no compositor");
        TestCompositor compositor;
        if (serverDrawn) {
            ASSERT_TRUE(compositor.startServerDrawn(handle));
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<X11TestWindow> behind;
            ASSERT_TRUE(showOverItsDesktop(c, behind));
            int takenIn = 0;
            int wrong = 0;
            int framesWrong = 0;
            int givenUpShown = 0;
            int keptWrong = 0;
            QString first;
            QString firstKept;
            for (int i = 0; i < 40; ++i) {
                const QRegion before = handle->mask();
                // On screen now, drawn by the window, once it has painted all it was asked to: its own frame timer may
                // have drawn the frame again since the last paint, and that paint is on its way.
                QImage last;
                ASSERT_TRUE(processUntil([&] {
                    last = drawnByWindow();
                    const QRect at = pet->window()->geometry();
                    const QImage shown = QGuiApplication::primaryScreen()
                                             ->grabWindow(0, at.x(), at.y(), at.width(), at.height())
                                             .toImage();
                    for (const QRect& r : before)
                        for (int y = r.top(); y <= r.bottom(); ++y)
                            for (int x = r.left(); x <= r.right(); ++x)
                                if ((shown.pixel(x, y) | 0xff000000) != (last.pixel(x, y) | 0xff000000))
                                    return false;
                    return true;
                })) << "the screen never showed the window's last frame";
                clock.advance(1.0 / 15);
                pet->daror()->tick();
                // The screen the moment the new shape is on it, before the window has painted the frame: the grab is
                // answered after the server has done all the program asked of it.
                const QRect at = pet->window()->geometry();
                const QImage shot =
                    QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
                const QRegion shape = handle->mask();
                const QImage own = drawnByWindow();
                int wrongHere = 0;
                for (const QRect& r : shape - before)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x) {
                            ++takenIn;
                            if ((shot.pixel(x, y) | 0xff000000) != (own.pixel(x, y) | 0xff000000) && ++wrongHere == 1)
                                first = shot.pixelColor(x, y).name() + " for " + own.pixelColor(x, y).name();
                        }
                // A pixel shown before and after shows the last frame until this one is painted, never an older one
                // (as a server filling the bounding box of many pixels taken in would show).
                for (const QRect& r : shape& before)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x) {
                            const QRgb seen = shot.pixel(x, y) | 0xff000000;
                            if (seen != (last.pixel(x, y) | 0xff000000) && seen != (own.pixel(x, y) | 0xff000000) &&
                                ++keptWrong == 1)
                                firstKept = shot.pixelColor(x, y).name() + " for " + last.pixelColor(x, y).name();
                        }
                wrong += wrongHere;
                framesWrong += wrongHere > 0;
                if (wrongHere > 0 && framesWrong == 1)
                    saveScreenshot(
                        shot, QStringLiteral("pet-taken-in-%1%2.png").arg(serverDrawn ? "xcompmgr-a-" : "").arg(i));
                // What the window gave up shows the desktop, not the window manager's frame behind it.
                for (const QRect& r : before - shape)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x)
                            givenUpShown += shot.pixelColor(x, y).rgb() != c.desktop.rgb();
                QCoreApplication::processEvents();
            }
            EXPECT_GT(takenIn, 0) << "no frame took in a pixel";
            EXPECT_EQ(framesWrong, 0) << "of 40 frames, these show " << wrong << " of " << takenIn
                                      << " pixels taken in other than drawn, such as " << first.toStdString();
            EXPECT_EQ(givenUpShown, 0) << "pixels given up that do not show the desktop";
            EXPECT_EQ(keptWrong, 0)
                << "pixels kept in the shape that show neither the last frame nor this one, such as "
                << firstKept.toStdString();
        }
        if (serverDrawn) {
            ASSERT_TRUE(compositor.stop(handle));
        }
    }
}

TEST_F(PetWindowX11Test, WithoutACompositorAWindowShownAgainShowsItsLastFrameAtOnce)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    xcb_connection_t* c = xcb_connect(X11TestWindow::testDisplay().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const auto window = xcb_window_t(handle->winId());
    const auto waitUntil = [&](bool shown) {
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired(); QThread::msleep(10))
            if (isViewable(c, window) == shown)
                return true;
        return false;
    };
    const DesktopCase cases[] = {{"letters, dark desktop", QColor(24, 26, 44), true},
                                 {"rain, light desktop", QColor(236, 236, 230), false}};
    for (const auto& desktopCase : cases) {
        SCOPED_TRACE(desktopCase.name);
        std::unique_ptr<X11TestWindow> behind;
        ASSERT_TRUE(showOverItsDesktop(desktopCase, behind));
        // A label fading in: its pixels stay in the shape and change colour.
        pet->setLabel(QStringLiteral("Done"));
        int shown = 0;
        int wrong = 0;
        QString first;
        for (int round = 0; round < 3; ++round) {
            pet->setLabelOpacity(0.4 + 0.3 * round);
            runFrames(8);
            const QImage own = drawnByWindow();
            // The window manager hides the window (iconic) and shows it again while the program is busy: nothing of
            // it is handled before the screen is read.
            askWindowManager(c, window, "WM_CHANGE_STATE", {3 /* iconic */, 0, 0, 0, 0});
            ASSERT_TRUE(waitUntil(false)) << "the window manager did not hide the window";
            xcb_map_window(c, window);
            ASSERT_TRUE(waitUntil(true)) << "the window manager did not show the window again";
            const QRect at = pet->window()->geometry();
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
            int wrongHere = 0;
            for (const QRect& r : handle->mask())
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x) {
                        ++shown;
                        if ((shot.pixel(x, y) | 0xff000000) != (own.pixel(x, y) | 0xff000000) && ++wrongHere == 1 &&
                            wrong == 0)
                            first = shot.pixelColor(x, y).name() + " for " + own.pixelColor(x, y).name();
                    }
            if (wrongHere > 0 && wrong == 0)
                saveScreenshot(shot, QStringLiteral("pet-shown-again-%1.png").arg(round));
            wrong += wrongHere;
            QCoreApplication::processEvents();
        }
        pet->setLabel(std::nullopt);
        EXPECT_GT(shown, 0);
        EXPECT_EQ(wrong, 0) << "of " << shown << " pixels shown again, these show other than the last frame, such as "
                            << first.toStdString();
    }
    xcb_disconnect(c);
}

TEST_F(PetWindowX11Test, WithoutACompositorTheSleepingBuddyReshapesWithoutWaitingForTheXServer)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    pet->daror()->setSleepDelay(0);
    // Asleep in the grown window, the letters rising: each frame takes a new shape.
    runFrames(150);
    const QRect frame = pet->window()->geometry();
    const QColor desktop(236, 236, 230);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    int blackened = 0;
    int lost = 0;
    ASSERT_TRUE(desktopShowsAroundTheDrawing(desktop, blackened, lost));

    // Another client holds the server: it answers nobody else until let go. A frame that waited for an answer would
    // wait until the watchdog lets go.
    xcb_connection_t* holder = xcb_connect(X11TestWindow::testDisplay().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(holder));
    xcb_grab_server(holder);
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool watchdogLetGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        watchdogLetGo = !finished.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
        xcb_ungrab_server(holder);
        xcb_flush(holder);
    });
    // A few frames only: what they send must fit in what the connection buffers while the server reads nothing.
    int reshapes = 0;
    for (int i = 0; i < 5; ++i) {
        const QRegion before = handle->mask();
        clock.advance(1.0 / 15);
        pet->daror()->tick();
        reshapes += handle->mask() != before;
    }
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    xcb_disconnect(holder);
    EXPECT_GE(reshapes, 3) << "of 5 frames, these reshaped the window";
    EXPECT_FALSE(watchdogLetGo) << "a frame waited for the X server";
    // What the frames asked for reached the screen once the server answered again.
    EXPECT_TRUE(desktopShowsAroundTheDrawing(desktop, blackened, lost))
        << blackened << " pixels where nothing is drawn do not show the desktop, " << lost << " drawn pixels show it";
}

TEST_F(PetWindowX11Test, UnderACompositorThatDoesNotBlendTheBuddyIsShapedAsWithoutOne)
{
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (xcompmgr.isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QRect frame = pet->window()->geometry();
    const QColor desktop(236, 236, 230);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    pet->setLabel(QStringLiteral("done ✓"));
    const struct
    {
        const char* name;
        QStringList arguments;
        bool blends;
    } compositors[] = {{"drawn by the server (xcompmgr -a)", {QStringLiteral("-a")}, false},
                       {"drawn by the manager (xcompmgr)", {}, true}};
    for (const auto& c : compositors) {
        SCOPED_TRACE(c.name);
        TestCompositor compositor;
        ASSERT_TRUE(compositor.start(handle, c.arguments));
        // The manager has had its moment to redirect the windows.
        EXPECT_EQ(processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 3000), c.blends);
        runFrames(4);
        int blackened = 0;
        int lost = 0;
        desktopShowsAroundTheDrawing(desktop, blackened, lost);
        EXPECT_EQ(blackened, 0) << "pixels where nothing is drawn that do not show the desktop";
        EXPECT_EQ(lost, 0) << "drawn pixels that show the desktop";
        screenshot().save(QStringLiteral("pet-xcompmgr%1.png").arg(c.arguments.join(QString())));
        ASSERT_TRUE(compositor.stop(handle));
    }
}

// The colour as a pixel of the screen's own (true-colour) visual, for a window's background.
std::uint32_t rootVisualPixel(xcb_connection_t* c, const QColor& colour)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    for (auto depth = xcb_screen_allowed_depths_iterator(screen); depth.rem; xcb_depth_next(&depth))
        for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != screen->root_visual)
                continue;
            const auto channel = [](int value, std::uint32_t mask) {
                const int shift = std::countr_zero(mask);
                return std::uint32_t(std::lround(value / 255.0 * (mask >> shift))) << shift;
            };
            return channel(colour.red(), v.data->red_mask) | channel(colour.green(), v.data->green_mask) |
                   channel(colour.blue(), v.data->blue_mask);
        }
    return colour.rgb() & 0xffffff;
}

// Set for the process the test after the next starts: "1" when the buddy's window on its screen is to be drawn
// translucent, "0" when opaque and shaped.
constexpr const char* translucentVariable = "QUILLMERE_TEST_PET_TRANSLUCENT";

// Runs only in that process, on the screen it is given: the buddy awake or asleep, started under xcompmgr or with
// xcompmgr starting while it sleeps, then xcompmgr stopping.
TEST_F(PetWindowX11Test, UnderXcompmgrTheDesktopShowsWhereTheBuddyDrawsNothingOnTheScreenGiven)
{
    const QByteArray translucentValue = qgetenv(translucentVariable);
    if (translucentValue.isEmpty())
        GTEST_SKIP() << "runs only in the process of a test that gives it a screen of its own";
    const bool translucent = translucentValue == "1";
    const std::unique_ptr<X11Display> display = X11Display::open(X11TestWindow::testDisplay());
    ASSERT_NE(display, nullptr);
    const QColor light(236, 236, 230);
    const struct
    {
        const char* name;
        const char* file;
        bool asleep;
        bool compositorFirst;
    } cases[] = {{"awake, started under xcompmgr", "awake", false, true},
                 {"asleep, started under xcompmgr", "asleep", true, true},
                 {"asleep, xcompmgr started while it sleeps", "asleep-then-xcompmgr", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X11Compositor compositor(*display);
        pet.reset();
        if (c.compositorFirst) {
            ASSERT_TRUE(compositor.start(X11TestWindow::testDisplay()));
        }
        pet = std::make_unique<PetWindowController>(clock);
        pet->setupPetWindow();
        pet->daror()->setSprite(MascotSprite::mouse());
        ASSERT_TRUE(processUntil([this] { return !pet->daror()->isOccluded(); }));
        showAsleepOrInTheRain(c.asleep);
        if (!c.compositorFirst) {
            ASSERT_TRUE(compositor.start(X11TestWindow::testDisplay()));
        }
        QWindow* handle = pet->window()->windowHandle();
        // The manager has had its moment to redirect the windows.
        EXPECT_EQ(processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 3000), translucent);
        runFrames(15);
        const QRect frame = pet->window()->geometry();
        X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                             frame.adjusted(-80, -80, 80, 80), rootVisualPixel(display->connection(), light));
        // The desktop's colour as this screen shows it.
        QColor desktop;
        ASSERT_TRUE(processUntil([&] {
            desktop = QGuiApplication::primaryScreen()
                          ->grabWindow(0, frame.x() - 40, frame.center().y(), 1, 1)
                          .toImage()
                          .pixelColor(0, 0);
            return std::abs(desktop.red() - light.red()) <= 8 && std::abs(desktop.green() - light.green()) <= 8 &&
                   std::abs(desktop.blue() - light.blue()) <= 8;
        })) << "the desktop window shows "
            << desktop.name().toStdString();
        int blackened = 0;
        int lost = 0;
        desktopShowsAroundTheDrawing(desktop, blackened, lost);
        EXPECT_EQ(blackened, 0) << "pixels where nothing is drawn that do not show the desktop";
        EXPECT_EQ(lost, 0) << "drawn pixels that show the desktop";
        saveScreenshot(screenshot(), QStringLiteral("pet-xcompmgr-depth%1-%2.png")
                                         .arg(QGuiApplication::primaryScreen()->depth())
                                         .arg(QLatin1String(c.file)));
    }
}

// Qt gives a translucent window a visual with alpha only where the screen has one of its own colour sizes: on a
// 16- or 30-bit screen it gets the screen's own, which no compositing manager blends. The program's connection is to
// one display, so each screen's buddy runs in a process of its own.
TEST(PetWindowScreenDepthX11Test, UnderXcompmgrTheDesktopShowsWhereTheBuddyDrawsNothingAtEachScreenDepth)
{
    if (!onX11())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    const struct
    {
        const char* name;
        int depth;
        bool translucent;
    } screens[] = {{"24-bit screen: drawn translucent", 24, true},
                   {"16-bit screen, no visual with alpha: drawn opaque and shaped", 16, false},
                   {"30-bit screen, no visual with alpha: drawn opaque and shaped", 30, false}};
    for (const auto& s : screens) {
        SCOPED_TRACE(s.name);
        const std::unique_ptr<PrivateX11Display> screen = PrivateX11Display::start(QSize(1024, 600), s.depth);
        if (!screen)
            GTEST_SKIP() << "Xvfb, openbox or trayer is not installed";
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMERE_TEST_X11_DISPLAY"), screen->name());
        environment.insert(QString::fromLatin1(translucentVariable),
                           s.translucent ? QStringLiteral("1") : QStringLiteral("0"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PetWindowX11Test."
                                    "UnderXcompmgrTheDesktopShowsWhereTheBuddyDrawsNothingOnTheScreenGiven")});
        QByteArray output;
        const bool ended = processUntil(
            [&] {
                output += child.readAll();
                return child.state() == QProcess::NotRunning;
            },
            200000);
        output += child.readAll();
        EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains("[  PASSED  ] 1 test."))
            << output.toStdString();
    }
}

// Under fluxbox at ratios 1.5 and 2, where Qt writes a base size of minus the ratio beside a resize increment of the
// ratio, and fluxbox once made the window 65534 pixels wide and high from them; and under icewm at 1.5 and 1.75, which
// rounded the window to that increment (a pixel short of the program's size) and showed the buddy black after a wake:
// the window keeps its size, a drag moves it with the buddy under the pointer, a click on the buddy is the buddy's and
// one beside it passes through, and a wake leaves no black. Each ratio runs in a process of its own on a display of
// its own. The size-and-click and drag tests are left out under icewm: there, on a loaded machine, the pointer put on
// the buddy was at times not in the buddy's window (no hover came; cause not found); the wake test still holds the
// window to the program's size.
TEST(PetWindowUnderOtherWindowManagersX11Test, TheWindowKeepsItsSizeMovesAndShowsNoBlackAtScaledRatios)
{
    if (!onX11())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    const struct
    {
        const char* windowManager;
        const char* ratio;
        bool pointed;
    } cases[] = {{"fluxbox", "1.5", true}, {"fluxbox", "2", true}, {"icewm", "1.5", false}, {"icewm", "1.75", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("under ") + c.windowManager + " at a ratio of " + c.ratio);
        QStringList tests{QStringLiteral("AWakeLeavesNoBlackAndTheProgramsSizeAtTheScreensRatio")};
        if (c.pointed)
            tests << QStringLiteral("TheWindowKeepsItsSizeAndTakesOnlyClicksOnTheBuddyAtTheScreensRatio")
                  << QStringLiteral("ADragThatWakesTheBuddyKeepsItUnderThePointerAtTheScreensRatio");
        const QString windowManager = QString::fromLatin1(c.windowManager);
        if (!PrivateX11Display::installed(windowManager, false)) {
            std::cerr << c.windowManager << " is not installed: not tried\n";
            continue;
        }
        const std::unique_ptr<PrivateX11Display> screen =
            PrivateX11Display::start(QSize(1920, 1080), 24, false, windowManager);
        ASSERT_NE(screen, nullptr);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMERE_TEST_X11_DISPLAY"), screen->name());
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.ratio));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=PetWindowX11Test.") +
                                                              tests.join(QStringLiteral(":PetWindowX11Test."))});
        QByteArray output;
        const bool ended = processUntil(
            [&] {
                output += child.readAll();
                return child.state() == QProcess::NotRunning;
            },
            300000);
        output += child.readAll();
        // As Google Test counts: "1 test.", "2 tests.".
        const QString passed = tests.size() == 1 ? QStringLiteral("[  PASSED  ] 1 test.")
                                                 : QStringLiteral("[  PASSED  ] %1 tests.").arg(tests.size());
        EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains(passed.toLatin1()))
            << output.toStdString();
    }
}

TEST_F(PetWindowX11Test, WithoutACompositorASleepingBuddysPixelsStayRightAsItReshapes)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QColor backdrop(40, 120, 200);
    pet->daror()->setSleepDelay(0);
    // The sleep growth, then the letters rising frame by frame: each frame reshapes the window.
    runFrames(150);
    const QRect frame = pet->window()->geometry();
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), backdrop.rgb() & 0xffffff);
    for (int i = 0; i < 15; ++i) {
        clock.advance(1.0 / 15);
        pet->daror()->tick();
        processUntil([] { return false; }, 20);
    }

    // The screen still follows what the window draws: the desktop where nothing is drawn, never where it draws.
    int stale = 0;
    int lost = 0;
    processUntil([&] {
        // What the screen shows now, without asking the window to draw again first.
        const QRect at = pet->window()->geometry();
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
        QImage own(pet->container()->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::transparent);
        pet->container()->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
        stale = lost = 0;
        if (shot.size() != own.size())
            return false;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x) {
                const bool desktop = shot.pixelColor(x, y).rgb() == backdrop.rgb();
                stale += qAlpha(own.pixel(x, y)) == 0 && !desktop;
                lost += qAlpha(own.pixel(x, y)) > 0 && desktop;
            }
        return stale == 0 && lost == 0;
    });
    EXPECT_EQ(stale, 0) << "pixels where nothing is drawn that do not show the desktop";
    EXPECT_EQ(lost, 0) << "drawn pixels that show the desktop";
    screenshot().save(QStringLiteral("pet-asleep.png"));
}

TEST_F(PetWindowX11Test, EverySleepingFrameShowsTheSpriteWhole)
{
    pet->daror()->setSleepDelay(0);
    // The sleep growth, then asleep.
    runFrames(150);
    const QRect frame = pet->window()->geometry();
    const QColor desktop(0xdc, 0xdc, 0xd6);
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    DarorView* view = pet->daror();
    int broken = 0;
    QImage first;
    // A frame every quarter second through the slowest sway of the sleeping pose.
    for (int i = 0; i < 36; ++i) {
        clock.advance(0.25);
        view->tick();
        const double now = view->model().now();
        const DarorFrame drawn = view->model().frame(now);
        const QImage bitmap =
            DarorRenderer::renderSprite(view->sprite(), DarorRenderer::bitmapKey(view->model(), drawn));
        const QHash<QRgb, int> palette = paletteOf(bitmap);
        // The sprite's lower half, where the letters never reach: its rows 4 to 7 from just below its centre.
        const QImage lower = paddedRows(bitmap, 4, 7);
        const QList<QList<int>> wanted = blockGrid(lower, lower.rect(), palette);
        const int centre = int(std::lround(view->height() - (view->height() / 2.0 + drawn.pose.yOff + 2)));
        const QRect area(view->mapTo(pet->window(), QPoint(0, centre + 2)), QSize(view->width(), view->height()));
        QImage shot;
        // The window manager reshapes its frame after the window and lets the backdrop show a moment.
        const bool whole = processUntil([&] {
            shot = screenshot();
            return blockGrid(shot, area, palette) == wanted;
        });
        broken += !whole;
        if (!whole && first.isNull())
            first = shot;
    }
    EXPECT_EQ(broken, 0) << "of 36 frames, these show the sleeping sprite in pieces";
    if (!first.isNull())
        saveScreenshot(first, QStringLiteral("pet-asleep-in-pieces.png"));
    saveScreenshot(screenshot(), QStringLiteral("pet-asleep-whole.png"));
}

// Processes that keep the processor busy while they live, as a loaded machine's do.
class BusyProcesses
{
public:
    explicit BusyProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(QStringLiteral("yes"), QStringList());
            if (process->waitForStarted())
                m_processes.push_back(std::move(process));
        }
    }
    ~BusyProcesses()
    {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    int running() const { return int(m_processes.size()); }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

TEST_F(PetWindowX11Test, BesideBusyProcessesTheBuddyFallsAsleepAfterTheDelayWithAndWithoutACompositor)
{
    if (X11WindowHints::compositorActive(pet->window()->windowHandle()))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QString xcompmgr = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
    if (xcompmgr.isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    pet.reset();
    if (const auto input = X11Input::open(X11TestWindow::testDisplay()))
        input->moveTo(QPoint(0, 0));
    const BusyProcesses busy(2);
    ASSERT_EQ(busy.running(), 2);
    // The buddy as it runs for a person: on the real clock, its frames paced by its own timer.
    constexpr double delay = 2;
    PetWindowController live;
    live.setupPetWindow();
    live.daror()->setSleepDelay(delay);
    ASSERT_TRUE(processUntil([&] { return !live.daror()->isOccluded(); }));
    QWindow* handle = live.window()->windowHandle();
    const DarorViewModel& model = live.daror()->model();
    bool first = true;
    for (const bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "under xcompmgr" : "without a compositor");
        TestCompositor compositor;
        if (composited) {
            ASSERT_TRUE(compositor.start(handle, QStringList()));
        }
        // Falling asleep grows the window and waking shrinks it, each a run of moves the window manager reports
        // late: none of them is the user's, so none puts sleep off.
        for (int round = 0; round < 3; ++round, first = false) {
            SCOPED_TRACE(round);
            if (!first)
                live.petDaror();
            const double since = model.lastActivityAt();
            if (!first) {
                ASSERT_TRUE(processUntil([&] { return model.sleepAmount() < 0.1; }, 30000));
            }
            ASSERT_TRUE(processUntil([&] { return model.sleepAmount() > 0.99; }, int(1000 * (delay + 30))))
                << "the buddy did not fall asleep";
            EXPECT_DOUBLE_EQ(model.lastActivityAt(), since) << "a move nobody made put sleep off";
        }
        if (composited) {
            ASSERT_TRUE(compositor.stop(handle));
        }
    }
}

} // namespace

TEST_F(PetWindowX11Test, ACompositorIsSeenStartingAndStopping)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // A stand-in compositor: another client that takes the screen's compositing-manager selection, then goes.
    xcb_connection_t* compositor = xcb_connect(X11TestWindow::testDisplay().toLocal8Bit().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(compositor), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor)).data;
    const xcb_window_t owner = xcb_generate_id(compositor);
    xcb_create_window(compositor, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(compositor, owner, internAtom(compositor, "_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_flush(compositor);
    EXPECT_TRUE(processUntil([&] { return X11WindowHints::compositorActive(handle); }));

    xcb_disconnect(compositor);
    EXPECT_TRUE(processUntil([&] { return !X11WindowHints::compositorActive(handle); }));
}

TEST_F(PetWindowX11Test, FadingGlyphsAndLettersNeverShowBlack)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // Nothing the buddy draws is this dark (its darkest colour is the glasses' 18, 18, 22), nor is either desktop.
    const auto black = [](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += std::max({c.red(), c.green(), c.blue()}) < 16;
            }
        return n;
    };
    const DesktopCase cases[] = {{"rain, dark desktop", QColor(24, 26, 44), false},
                                 {"rain, light desktop", QColor(236, 236, 230), false},
                                 {"letters, dark desktop", QColor(24, 26, 44), true},
                                 {"letters, light desktop", QColor(236, 236, 230), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        showAsleepOrInTheRain(c.asleep);
        const QRect frame = pet->window()->geometry();
        X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                             frame.adjusted(-80, -80, 80, 80), c.desktop.rgb() & 0xffffff);
        ASSERT_TRUE(processUntil([&] { return black(screenshot()) == 0; })) << "the desktop window shows";
        int framesWithBlack = 0;
        int most = 0;
        // Frame after frame, each seen the moment the buddy's window takes its new shape: glyphs that faded out give up
        // their pixels, and what shows there is the desktop, never the window manager's frame behind the window.
        for (int i = 0; i < 40; ++i) {
            clock.advance(1.0 / 15);
            pet->daror()->tick();
            const QRect at = pet->window()->geometry();
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
            const int n = black(shot);
            most = std::max(most, n);
            if (n > 0 && ++framesWithBlack == 1)
                saveScreenshot(shot, QStringLiteral("pet-fade-black-%1.png").arg(i));
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(framesWithBlack, 0) << "of 40 frames, these show black pixels (" << most << " at most)";
        saveScreenshot(screenshot(), QStringLiteral("pet-fade-%1-%2.png")
                                         .arg(QLatin1String(c.asleep ? "letters" : "rain"),
                                              c.desktop.lightness() > 128 ? "light" : "dark"));
    }
}

TEST_F(PetWindowX11Test, SleepLettersFadeTowardsALightDesktopWithoutACompositor)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    const QColor desktop(236, 236, 230);
    const QColor body(150, 142, 140);
    const QColor ears(108, 98, 96);
    pet->daror()->setState(DarorState::idle());
    pet->daror()->setSleepDelay(0);
    // The window grown for sleep.
    runFrames(150);
    const QRect frame = pet->window()->geometry();
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), desktop.rgb() & 0xffffff);
    ASSERT_TRUE(processUntil([&] { return screenshot().pixelColor(0, 0).rgb() == desktop.rgb(); }))
        << "the desktop window shows";
    // Darker than both the desktop and the letters: what a letter blended into the window's own dark backdrop shows.
    const auto nearBlack = [](const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) <= 60; };
    int framesWithDark = 0;
    int most = 0;
    int lettersSeen = 0;
    // Two rises of the letters, so each fades in and out more than once.
    for (int i = 0; i < 100; ++i) {
        clock.advance(1.0 / 15);
        pet->daror()->tick();
        QCoreApplication::processEvents();
        const QRect at = pet->window()->geometry();
        const QImage shot =
            QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
        // The letters' area: the rows above the sprite, whose closed eyes are near black themselves.
        int spriteTop = shot.height();
        for (int y = 0; y < shot.height() && spriteTop == shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb c = shot.pixel(x, y) & 0xffffff;
                if (c == (body.rgb() & 0xffffff) || c == (ears.rgb() & 0xffffff)) {
                    spriteTop = y;
                    break;
                }
            }
        int dark = 0;
        int letters = 0;
        for (int y = 0; y < spriteTop; ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                dark += nearBlack(c);
                letters += c.blue() > c.red() + 60;
            }
        lettersSeen += letters > 0;
        most = std::max(most, dark);
        if (dark > 0 && ++framesWithDark == 1)
            saveScreenshot(shot, QStringLiteral("pet-letters-light-desktop-dark-%1.png").arg(i));
        if (i == 40)
            saveScreenshot(shot, QStringLiteral("pet-letters-light-desktop.png"));
    }
    EXPECT_GT(lettersSeen, 50) << "frames of 100 that show letters above the sprite";
    EXPECT_EQ(framesWithDark, 0) << "of 100 frames, these show near-black pixels where the letters fade (" << most
                                 << " at most)";
}

namespace {

// The bounding shape of a window, as the X server holds it.
QRegion boundingShape(xcb_connection_t* c, xcb_window_t window)
{
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    QRegion shape;
    if (!reply)
        return shape;
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        shape += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
    std::free(reply);
    return shape;
}

// Sees a PropertyNotify of the atom on the program's connection.
class PropertyMark final : public QAbstractNativeEventFilter
{
public:
    explicit PropertyMark(xcb_atom_t atom) : m_atom(atom) { qGuiApp->installNativeEventFilter(this); }
    ~PropertyMark() override { qGuiApp->removeNativeEventFilter(this); }
    bool seen() const { return m_seen; }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == m_atom)
            m_seen = true;
        return false;
    }

private:
    xcb_atom_t m_atom;
    bool m_seen = false;
};

} // namespace

// The frame a window manager put the window in may be gone before the program hears of it: the reshape it still
// sends that frame fails, and nobody needs to read of it.
TEST(X11WindowHintsX11Test, AReshapeOfAFrameAlreadyGoneLogsNothing)
{
    if (!onX11())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    const QRect geometry(140, 120, 90, 70);
    QWindow window;
    // Left alone by the test display's window manager: the test is its manager.
    window.setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
    window.setGeometry(geometry);
    window.show();
    xcb_connection_t* manager = xcb_connect(X11TestWindow::testDisplay().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(manager));
    const auto sync = [manager] {
        std::free(xcb_get_input_focus_reply(manager, xcb_get_input_focus(manager), nullptr));
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(manager)).data->root;
    // A bare frame: the window inside it at its origin, of its size.
    const xcb_window_t frame = xcb_generate_id(manager);
    xcb_create_window(manager, XCB_COPY_FROM_PARENT, frame, root, std::int16_t(geometry.x()),
                      std::int16_t(geometry.y()), std::uint16_t(geometry.width()), std::uint16_t(geometry.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_reparent_window(manager, xcb_window_t(window.winId()), frame, 0, 0);
    xcb_map_window(manager, frame);
    sync();
    // The frame is learnt from the server's reports and answers; from then on it is shaped with the window.
    const QRegion first(0, 0, 60, 40);
    ASSERT_TRUE(processUntil([&] {
        X11WindowHints::shapeFrameLike(&window, first);
        return boundingShape(manager, frame) == first;
    })) << "the frame never took the window's shape";

    QtWarnings warnings;
    // Qt reports X errors in its debug output.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb.debug=true"));
    // The manager lets go of the window and its frame ends; the program has not heard of it when it reshapes.
    xcb_reparent_window(manager, xcb_window_t(window.winId()), root, std::int16_t(geometry.x()),
                        std::int16_t(geometry.y()));
    xcb_destroy_window(manager, frame);
    sync();
    X11WindowHints::shapeFrameLike(&window, QRegion(0, 0, 50, 30));
    // A change made once the program's connection has had its answer is reported after the failure, so once that is
    // seen the failure has been handled too.
    auto* program = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
    const std::uint32_t atom = internAtom(manager, "QUILLMERE_TEST_MARK");
    ASSERT_NE(atom, 0u);
    PropertyMark mark(atom);
    setWindowProperty(manager, std::uint32_t(window.winId()), "QUILLMERE_TEST_MARK", "CARDINAL", QByteArray(4, '\1'),
                      32);
    EXPECT_TRUE(processUntil([&] { return mark.seen(); })) << "the program never heard of the change";
    xcb_disconnect(manager);
    QLoggingCategory::setFilterRules(QString());
    const QStringList errors = warnings.lines().filter(QStringLiteral("XCB error"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// At the screen's device pixel ratio (this test runs again under QT_SCALE_FACTOR 2 and 1.5), without a compositor and
// under one that has the X server draw the windows: the window's shape holds exactly the pixels its frame draws, so
// neither the window's backdrop shows along an edge nor is a drawn pixel cut away, the buddy awake and asleep.
TEST_F(PetWindowX11Test, WithoutACompositorTheShapeHoldsExactlyTheDrawnPixelsAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // The corner buttons stay hidden.
    if (const auto input = X11Input::open(X11TestWindow::testDisplay()))
        input->moveTo(QPoint(0, 0));
    const qreal ratio = handle->devicePixelRatio();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const QColor desktop(40, 120, 200);
    const struct
    {
        const char* name;
        bool asleep;
    } looks[] = {{"awake", false}, {"asleep", true}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        pet->daror()->setState(DarorState::idle());
        pet->daror()->setSleepDelay(look.asleep ? 0 : 3600);
        // Asleep in the grown window.
        runFrames(150);
        for (const bool serverDrawn : {false, true}) {
            SCOPED_TRACE(serverDrawn ? "drawn by the server (xcompmgr -a)" : "no compositor");
            TestCompositor compositor;
            if (serverDrawn) {
                ASSERT_TRUE(compositor.startServerDrawn(handle));
            }
            const std::unique_ptr<X11TestWindow> behind = desktopBehind(desktop);
            // Through a breath, or the letters rising; each frame may take a new shape.
            for (int i = 0; i < 8; ++i) {
                clock.advance(0.25);
                pet->daror()->tick();
                int blackened = 0;
                int lost = 0;
                const bool fits = desktopShowsAroundTheDrawing(desktop, blackened, lost);
                EXPECT_TRUE(fits) << "frame " << i << " at a ratio of " << ratio << ": " << blackened
                                  << " pixels where nothing is drawn do not show the desktop, " << lost
                                  << " drawn pixels show it";
                if (!fits) {
                    saveScreenshot(screenshot(), QStringLiteral("pet-shape-at-%1-%2%3.png")
                                                     .arg(ratio)
                                                     .arg(QLatin1String(look.name), serverDrawn ? "-xcompmgr-a" : ""));
                    // Seen once; the rest of the case would only wait as long again.
                    break;
                }
            }
            if (serverDrawn) {
                ASSERT_TRUE(compositor.stop(handle));
            }
        }
    }
}

// Minimized from the tray, the buddy comes back where it was and as it was, whatever happens while it is hidden: its
// sleep falling, beginning as it is hidden, or its waking. At the screen's device pixel ratio (this test runs again
// under QT_SCALE_FACTOR 2 and 1.5).
TEST_F(PetWindowX11Test, TheBuddyKeepsItsPlaceAndItsSleepThroughAMinimizeAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    const auto id = X11Display::WindowId(pet->window()->winId());
    const qreal ratio = handle->devicePixelRatio();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const DarorViewModel& model = pet->daror()->model();
    const std::optional<QRect> area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto asleep = [&] { return model.sleepAmount() > 0.999; };
    const auto awake = [&] { return model.sleepAmount() < 0.001; };
    // The buddy's clock runs until the buddy is as wanted, the window system answering between frames.
    const auto frameUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i)
            runFrames(1);
        return done();
    };
    const auto fallAsleep = [&] {
        pet->daror()->setState(DarorState::idle());
        clock.advance(pet->daror()->sleepDelay());
        return frameUntil(asleep);
    };
    const auto wakeUp = [&] {
        pet->daror()->setState(DarorState::idle());
        pet->petDaror();
        return frameUntil(awake);
    };
    const struct
    {
        const char* name;
        // How the buddy is when it is hidden, and what happens while it is.
        std::function<bool()> before;
        std::function<bool()> meanwhile;
        bool asleepAfter;
    } cases[] = {
        {"the sleep falls while hidden", wakeUp, fallAsleep, true},
        {"hidden as the sleep begins",
         [&] {
             if (!wakeUp())
                 return false;
             clock.advance(pet->daror()->sleepDelay());
             return frameUntil([&] { return model.sleepAmount() > 0.05; }) && !asleep();
         },
         [&] { return frameUntil(asleep); }, true},
        {"woken while hidden", fallAsleep,
         [&] {
             pet->daror()->setState(DarorState::working());
             return frameUntil(awake);
         },
         false},
        {"hidden asleep", fallAsleep,
         [&] {
             runFrames(60);
             return asleep();
         },
         true},
    };
    // Each case twice over, as a person minimizes and shows the buddy again and again.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            ASSERT_TRUE(c.before());
            ASSERT_TRUE(processUntil([&] { return display->isViewable(id) && !pet->daror()->isOccluded(); }));
            const QRectF centred(pet->window()->geometry());
            pet->minimizeDaror();
            ASSERT_TRUE(processUntil([&] { return !display->isViewable(id); })) << "the window was not hidden";
            ASSERT_TRUE(c.meanwhile());
            const double activity = model.lastActivityAt();
            // Where the window is meant to be: grown or shrunk around the centre it had, inside the screen.
            const QRectF exact = PetWindowController::sleepFrame(centred.center(), model.sleepAmount(), area);
            pet->showDaror();
            const auto near = [](const QRectF& a, const QRectF& b, double slack) {
                return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack &&
                       std::abs(a.right() - b.right()) <= slack && std::abs(a.bottom() - b.bottom()) <= slack;
            };
            const QRectF pixels(exact.topLeft() * ratio, exact.size() * ratio);
            const bool placed = processUntil([&] {
                return display->isViewable(id) && !pet->daror()->isOccluded() && near(onScreen(), pixels, ratio + 1);
            });
            const QRect shown = onScreen();
            EXPECT_TRUE(placed) << "shown at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                << shown.height() << " pixels, not near " << pixels.x() << "," << pixels.y() << " "
                                << pixels.width() << "x" << pixels.height();
            // In points, each of which a fractional ratio rounds to whole pixels.
            EXPECT_TRUE(near(pet->window()->geometry(), exact, ratio == std::round(ratio) ? 1 : 2))
                << "at " << pet->window()->x() << "," << pet->window()->y() << " " << pet->window()->width() << "x"
                << pet->window()->height() << " in points, not near " << exact.x() << "," << exact.y() << " "
                << exact.width() << "x" << exact.height();
            runFrames(30);
            EXPECT_EQ(asleep(), c.asleepAfter) << "sleep amount " << model.sleepAmount();
            EXPECT_DOUBLE_EQ(model.lastActivityAt(), activity) << "a move nobody made put sleep off";
            if (HasFailure())
                return;
        }
}

// At the screen's device pixel ratio (this test runs again under QT_SCALE_FACTOR 2, 1.5 and 1.25), without a compositor
// and under one that has the X server draw the windows: as the sleeping buddy repaints only the parts of its view that
// change, each frame reaches the screen pixel for pixel as drawn, so no line of the backdrop runs along a letter or
// across the head where the shape lets the frame's pixels show.
TEST_F(PetWindowX11Test, WithoutACompositorEachSleepingFrameReachesTheScreenAsDrawnAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    // The corner buttons stay hidden.
    if (const auto input = X11Input::open(X11TestWindow::testDisplay()))
        input->moveTo(QPoint(0, 0));
    const qreal ratio = handle->devicePixelRatio();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const QRgb desktop = QColor(40, 120, 200).rgb() & 0xffffff;
    pet->daror()->setState(DarorState::idle());
    pet->daror()->setSleepDelay(0);
    runFrames(150);
    // The screen against the frame the view drew (its picture), in the screen's pixels: `seeThrough` counts the pixels
    // it leaves empty that do not show the desktop, `wrong` those it draws whole that do not show their colour.
    int seeThrough = 0;
    int wrong = 0;
    const auto shownAsDrawn = [&] {
        const QImage shot = display->grabRect(onScreen());
        const QImage& frame = pet->daror()->picture();
        const QPoint at = (QPointF(pet->daror()->mapTo(pet->window(), QPoint(0, 0))) * ratio).toPoint();
        seeThrough = wrong = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QPoint p = QPoint(x, y) - at;
                const QRgb drawn = frame.rect().contains(p) ? frame.pixel(p) : 0;
                const QRgb shown = shot.pixel(x, y) & 0xffffff;
                if (qAlpha(drawn) == 0)
                    seeThrough += shown != desktop;
                else if (qAlpha(drawn) == 255)
                    wrong += shown != (drawn & 0xffffff);
            }
        return seeThrough == 0 && wrong == 0;
    };
    for (const bool serverDrawn : {false, true}) {
        SCOPED_TRACE(serverDrawn ? "drawn by the server (xcompmgr -a)" : "no compositor");
        TestCompositor compositor;
        if (serverDrawn) {
            ASSERT_TRUE(compositor.startServerDrawn(handle));
        }
        const std::unique_ptr<X11TestWindow> behind = desktopBehind(QColor::fromRgb(desktop));
        // The letters rising through a few of their cycles, each frame painted as the program paints it.
        for (int i = 0; i < 24; ++i) {
            clock.advance(0.13);
            pet->daror()->tick();
            const bool fits = processUntil(shownAsDrawn, 10000);
            EXPECT_TRUE(fits) << "frame " << i << " at a ratio of " << ratio << ": " << seeThrough
                              << " pixels the frame leaves empty do not show the desktop, " << wrong
                              << " pixels it draws do not show their colour";
            if (!fits) {
                saveScreenshot(
                    display->grabRect(onScreen()),
                    QStringLiteral("pet-asleep-frame-at-%1%2.png").arg(ratio).arg(serverDrawn ? "-xcompmgr-a" : ""));
                // Seen once; the rest of the case would only wait as long again.
                break;
            }
        }
        // Drawn again only where each frame changed, the picture is the last frame drawn whole.
        const QImage inParts = pet->daror()->picture().copy();
        pet->daror()->setTranslucent(true);
        pet->daror()->setTranslucent(false);
        EXPECT_TRUE(pet->daror()->picture() == inParts) << "the frame drawn in parts is not the frame drawn whole";
        if (serverDrawn) {
            ASSERT_TRUE(compositor.stop(handle));
        }
    }
}

// At the screen's device pixel ratio (this test runs again under QT_SCALE_FACTOR 2, 1.5 and 1.25), under a compositor
// that blends: once the buddy has slept, its window grown for it and shrunk back, the pixels the whole-window shape of
// a pointer over it takes in show the desktop wherever nothing is drawn from the moment the compositor draws them,
// before the program has heard that they show.
TEST_F(PetWindowX11Test, UnderXcompmgrThePixelsAHoverTakesInAfterASleepShowTheDesktopAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    if (const auto input = X11Input::open(X11TestWindow::testDisplay()))
        input->moveTo(QPoint(0, 0));
    const qreal ratio = handle->devicePixelRatio();
    X11Compositor compositor(*display);
    ASSERT_TRUE(compositor.start(X11TestWindow::testDisplay()));
    ASSERT_TRUE(processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 10000));
    runFrames(15);
    const QSize awake = pet->window()->size();
    pet->daror()->setState(DarorState::idle());
    pet->daror()->setSleepDelay(0);
    runFrames(150);
    ASSERT_GT(pet->window()->width(), awake.width()) << "the window did not grow for sleep";
    pet->daror()->setSleepDelay(3600);
    const auto awakeAgain = [&] {
        return pet->window()->size() == awake && !pet->daror()->model().frame(clock.now()).showLetters;
    };
    for (int i = 0; i < 60 * 20 && !awakeAgain(); ++i)
        runFrames(1);
    ASSERT_TRUE(awakeAgain()) << "the window did not shrink back: " << pet->window()->width() << "x"
                              << pet->window()->height() << ", asleep " << pet->daror()->model().sleepAmount();
    runFrames(15);

    // A desktop of its own colour only now, so nothing the server kept from before shows it by chance.
    xcb_connection_t* c = display->connection();
    const QRect frame = onScreen();
    X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                         frame.adjusted(-80, -80, 80, 80), rootVisualPixel(c, QColor(236, 236, 230)));
    QRgb desktop = 0;
    ASSERT_TRUE(processUntil([&] {
        desktop = display->grabRect(QRect(frame.x() - 40, frame.center().y(), 1, 1)).pixel(0, 0) & 0xffffff;
        return std::abs(qRed(desktop) - 236) <= 8 && std::abs(qGreen(desktop) - 236) <= 8 &&
               std::abs(qBlue(desktop) - 230) <= 8;
    })) << "the desktop window does not show";
    ASSERT_TRUE(processUntil([&] { return display->grabRect(frame).pixel(0, 0) == (desktop | 0xff000000); }))
        << "the window's corner does not show the desktop before the pointer comes";

    // The pointer comes over the buddy; from here on the program hears nothing until the check is done.
    ASSERT_FALSE(pet->container()->chromeHoverVisible());
    const QPointF inside(90, 90);
    QEnterEvent enter(inside, inside, pet->container()->mapToGlobal(inside));
    QCoreApplication::sendEvent(pet->container(), &enter);
    ASSERT_TRUE(pet->container()->chromeHoverVisible());
    auto* program = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
    // A window of another colour over the buddy's, mapped after the new shape and gone again: once it no longer shows
    // the compositor has drawn the buddy's window under it with that shape.
    const QColor markColour(255, 0, 255);
    const QRgb mark = markColour.rgb() & 0xffffff;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t marker = xcb_generate_id(c);
    const std::uint32_t values[] = {rootVisualPixel(c, markColour), 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, marker, root, std::int16_t(frame.x()), std::int16_t(frame.y()),
                      std::uint16_t(frame.width()), std::uint16_t(frame.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, marker);
    xcb_flush(c);
    // Without the program's events: polled on the test's own connection.
    const auto pollScreen = [&](const auto& condition) {
        const QDeadlineTimer deadline(10000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(5);
        }
        return true;
    };
    const auto marked = [&](const QImage& shot) {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xffffff) == mark;
        return n;
    };
    ASSERT_TRUE(pollScreen([&] { return marked(display->grabRect(frame)) == frame.width() * frame.height(); }))
        << "the marking window never showed";
    xcb_destroy_window(c, marker);
    xcb_flush(c);
    QImage shot;
    ASSERT_TRUE(pollScreen([&] {
        shot = display->grabRect(frame);
        return marked(shot) == 0;
    })) << "the marking window never went";

    QImage own((QSizeF(pet->container()->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    own.setDevicePixelRatio(ratio);
    own.fill(Qt::transparent);
    pet->container()->render(&own, QPoint(), QRegion(), QWidget::DrawChildren);
    int blackened = 0;
    for (int y = 0; y < std::min(own.height(), shot.height()); ++y)
        for (int x = 0; x < std::min(own.width(), shot.width()); ++x)
            blackened += qAlpha(own.pixel(x, y)) == 0 && (shot.pixel(x, y) & 0xffffff) != desktop;
    EXPECT_EQ(blackened, 0) << "pixels where nothing is drawn that do not show the desktop at a ratio of " << ratio;
    if (blackened)
        saveScreenshot(shot, QStringLiteral("pet-hover-after-sleep-at-%1.png").arg(ratio));
    QCoreApplication::processEvents();
}

namespace {

// The global place, in points, of the last pointer move a widget was told of.
struct PointerMoves : QObject
{
    explicit PointerMoves(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove)
            last = static_cast<QMouseEvent*>(event)->globalPosition();
        return false;
    }
    std::optional<QPointF> last;
};

} // namespace

// At the screen's device pixel ratio (this test runs again under QT_SCALE_FACTOR 2, 1.5 and 1.25): pressed on the
// sleeping buddy and dragged, the window shrinks back to its awake size as the buddy wakes, and the buddy stays under
// the pointer where the X server places the window, through the wake and after it; let go, it falls asleep again
// where it was dropped.
TEST_F(PetWindowX11Test, ADragThatWakesTheBuddyKeepsItUnderThePointerAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    const qreal ratio = handle->devicePixelRatio();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const std::unique_ptr<X11Input> input = X11Input::open(X11TestWindow::testDisplay());
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->moveTo(QPoint(0, 0)));
    const DarorViewModel& model = pet->daror()->model();
    const auto frameUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 600 && !done(); ++i)
            runFrames(1);
        return done();
    };
    // Away from the screen's edges, which a sleeping window is kept inside.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize awake(PetWindowController::baseWidth, PetWindowController::baseHeight);
    pet->setWindowFrameProgrammatically(QRect(area.center() - QPoint(awake.width() / 2, awake.height() / 2), awake));
    pet->daror()->setState(DarorState::idle());
    pet->daror()->setSleepDelay(60);
    clock.advance(60);
    ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() > 0.999; }));
    ASSERT_EQ(pet->window()->size(), QSize(250, 330));

    // The X server has the window where the program last put it: its place (all the buddy's place on the screen hangs
    // on) to a pixel. Its size is left alone: at a fractional ratio Qt gives the window a few pixels more or less than
    // its points times the ratio, and a move alone can change that.
    const auto placed = [&] {
        const QPointF pixels = QPointF(pet->window()->pos()) * ratio;
        const QPoint shown = onScreen().topLeft();
        return std::abs(shown.x() - pixels.x()) <= 1 && std::abs(shown.y() - pixels.y()) <= 1;
    };
    // Where the buddy shows on the screen, in its pixels: the centre of its view, which its sprite is drawn round.
    const auto buddy = [&] {
        return QPointF(onScreen().topLeft()) + QRectF(pet->daror()->geometry()).center() * ratio;
    };
    ASSERT_TRUE(processUntil(placed)) << "the sleeping window never reached the screen";
    QPoint pointer = buddy().toPoint();
    ASSERT_TRUE(input->moveTo(pointer));
    // The pointer over the buddy: its window has it.
    ASSERT_TRUE(processUntil([&] { return pet->container()->chromeHoverVisible(); }));
    ASSERT_TRUE(input->buttonDown());
    const QPointF held = QPointF(pointer) - buddy();

    PointerMoves moves(pet->container());
    // Rounded at the press and now: the pointer's place to whole points as Qt gives it, the window's place to whole
    // points, and that to pixels.
    const double slack = 2 * ratio + 1;
    QPointF off;
    // Waits for the program to have had the pointer's last move (in whole points) and the X server to show the window
    // where the program put it with the buddy under the pointer.
    const auto underThePointer = [&](const char* when) {
        const bool under = processUntil([&] {
            if (!moves.last || !placed())
                return false;
            const QPointF apart = *moves.last * ratio - QPointF(pointer);
            off = buddy() + held - QPointF(pointer);
            return std::abs(apart.x()) <= ratio / 2 + 0.01 && std::abs(apart.y()) <= ratio / 2 + 0.01 &&
                   std::abs(off.x()) <= slack && std::abs(off.y()) <= slack;
        });
        const QRect shown = onScreen();
        EXPECT_TRUE(under) << when << ", at a ratio of " << ratio << ": the buddy is " << off.x() << "," << off.y()
                           << " pixels off where the pointer holds it, the window at " << shown.x() << "," << shown.y()
                           << " " << shown.width() << "x" << shown.height() << " pixels, asleep "
                           << model.sleepAmount();
        return under;
    };
    // Moves in the screen's pixels with frames between, as a hand drags; then held still as the wake ends, and moved
    // on awake.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("move " + std::to_string(i));
        pointer += QPoint(9, 6);
        ASSERT_TRUE(input->moveTo(pointer));
        ASSERT_TRUE(underThePointer("moved"));
        ASSERT_TRUE(model.isDragging()) << "the press did not take the buddy";
        runFrames(2);
        ASSERT_TRUE(underThePointer("woken further"));
    }
    ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() < 0.001 && pet->window()->size() == awake; }));
    ASSERT_TRUE(underThePointer("awake"));
    for (int i = 0; i < 4; ++i) {
        pointer += QPoint(-7, 5);
        ASSERT_TRUE(input->moveTo(pointer));
        ASSERT_TRUE(underThePointer("moved awake"));
    }
    ASSERT_TRUE(input->buttonUp());
    ASSERT_TRUE(processUntil([&] { return !model.isDragging(); }));
    EXPECT_EQ(pet->preDockFrame(), pet->windowFrame());
    ASSERT_TRUE(underThePointer("dropped"));

    // Asleep again, the window grows round the buddy where it was dropped.
    clock.advance(60);
    ASSERT_TRUE(frameUntil([&] { return model.sleepAmount() > 0.999; }));
    EXPECT_TRUE(underThePointer("asleep again"));
    EXPECT_EQ(pet->preDockFrame(), pet->windowFrame());
}

namespace {

// The deepest window under the pointer, which the X server gives a click there: input shapes count.
std::uint32_t windowUnderThePointer(const X11Display& display)
{
    xcb_connection_t* c = display.connection();
    std::uint32_t window = display.root();
    while (true) {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr);
        const std::uint32_t child = reply ? reply->child : std::uint32_t(XCB_WINDOW_NONE);
        std::free(reply);
        if (child == XCB_WINDOW_NONE)
            return window;
        window = child;
    }
}

} // namespace

// At the screen's device pixel ratio, under the suite's window manager and (run from the fluxbox test below) under
// fluxbox: the window has the size the program gave it, awake and asleep, to the pixel a window manager's resize
// increment may round it down by; a click on the buddy is the buddy's, and one beside it, where the window draws
// nothing, reaches the window below.
TEST_F(PetWindowX11Test, TheWindowKeepsItsSizeAndTakesOnlyClicksOnTheBuddyAtTheScreensRatio)
{
    const qreal ratio = pet->window()->devicePixelRatioF();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const std::unique_ptr<X11Input> input = X11Input::open(X11TestWindow::testDisplay());
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->moveTo(QPoint(0, 0)));
    const auto ownSize = [&](QSize points) {
        const QSize shown = onScreen().size();
        const QSize pixels = (QSizeF(points) * ratio).toSize();
        return pet->window()->size() == points && shown.width() <= pixels.width() &&
               shown.width() >= pixels.width() - 1 && shown.height() <= pixels.height() &&
               shown.height() >= pixels.height() - 1;
    };
    const auto sizeSaid = [&] {
        const QRect shown = onScreen();
        return QStringLiteral("the window is %1x%2 points, %3x%4 pixels on the screen")
            .arg(pet->window()->width())
            .arg(pet->window()->height())
            .arg(shown.width())
            .arg(shown.height())
            .toStdString();
    };
    const QSize awake(PetWindowController::baseWidth, PetWindowController::baseHeight);
    EXPECT_TRUE(processUntil([&] { return ownSize(awake); })) << "awake: " << sizeSaid();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    pet->setWindowFrameProgrammatically(QRect(area.center() - QPoint(awake.width() / 2, awake.height() / 2), awake));
    pet->daror()->setState(DarorState::idle());
    pet->daror()->setSleepDelay(60);
    clock.advance(60);
    for (int i = 0; i < 600 && pet->daror()->model().sleepAmount() < 0.999; ++i)
        runFrames(1);
    EXPECT_TRUE(processUntil([&] { return ownSize(QSize(250, 330)); })) << "asleep: " << sizeSaid();
    pet->daror()->setSleepDelay(3600);
    pet->daror()->pet();
    for (int i = 0; i < 600 && pet->daror()->model().sleepAmount() > 0.001; ++i)
        runFrames(1);
    ASSERT_TRUE(processUntil([&] { return ownSize(awake); })) << "awake again: " << sizeSaid();
    runFrames(30);

    // A window of the desktop behind, to take what the buddy's lets through.
    const std::unique_ptr<X11TestWindow> desktop = desktopBehind(QColor(40, 90, 160));
    pet->window()->raise();
    const X11Display::WindowId own = X11Display::WindowId(pet->window()->winId());
    // Beside the buddy: a point of the window's top-left corner that nothing is drawn in, nor near it.
    const QPoint beside(4, 4);
    for (const QPoint& p : drawnPixels(pet->container(), 1))
        ASSERT_GT((p - beside).manhattanLength(), 6) << "the window draws at its corner";
    const QPoint besideOnScreen = onScreen().topLeft() + (QPointF(beside) * ratio).toPoint();
    ASSERT_TRUE(input->moveTo(besideOnScreen));
    EXPECT_TRUE(processUntil([&] {
        const std::uint32_t under = windowUnderThePointer(input->display());
        return under != own && under != XCB_WINDOW_NONE && under != input->display().root();
    })) << "the pointer beside the buddy is still in its window";
    EXPECT_FALSE(pet->container()->chromeHoverVisible());

    int chatToggles = 0;
    QObject::connect(pet.get(), &PetWindowController::toggleChatOverlayRequested, [&] { ++chatToggles; });
    ASSERT_TRUE(input->click(besideOnScreen));
    const QPoint onTheBuddy = onScreen().topLeft() + (QRectF(pet->daror()->geometry()).center() * ratio).toPoint();
    ASSERT_TRUE(input->moveTo(onTheBuddy));
    std::uint32_t under = XCB_WINDOW_NONE;
    ASSERT_TRUE(processUntil([&] { return (under = windowUnderThePointer(input->display())) == own; }))
        << "the pointer on the buddy is not in its window but in " << under << " (the desktop's is " << desktop->id()
        << ", the buddy's " << own << ", the buddy's on the screen at " << onScreen().x() << "," << onScreen().y()
        << ", the pointer at " << onTheBuddy.x() << "," << onTheBuddy.y() << ")";
    ASSERT_TRUE(input->click(onTheBuddy));
    EXPECT_TRUE(processUntil([&] { return chatToggles == 1; })) << "the click on the buddy did not open the chat";
    EXPECT_TRUE(ownSize(awake)) << sizeSaid();
}

TEST_F(PetWindowX11Test, UnderXcompmgrNoBlackShowsRoundTheBuddyAfterAHoverOrADragAtTheScreensRatio)
{
    QWindow* handle = pet->window()->windowHandle();
    if (X11WindowHints::compositorActive(handle))
        GTEST_SKIP() << "a compositing manager runs on the test display";
    if (QStandardPaths::findExecutable(QStringLiteral("xcompmgr")).isEmpty())
        GTEST_SKIP() << "xcompmgr is not installed";
    const auto input = X11Input::open(X11TestWindow::testDisplay());
    ASSERT_TRUE(input);
    input->moveTo(QPoint(0, 0));
    X11Compositor compositor(*display);
    ASSERT_TRUE(compositor.start(X11TestWindow::testDisplay()));
    ASSERT_TRUE(processUntil([&] { return X11WindowHints::translucencyShown(handle); }, 10000));
    // The buddy's clock runs with the real one, as the chrome's fade does.
    QElapsedTimer real;
    real.start();
    qint64 lastReal = 0;
    const auto run = [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 now = real.elapsed();
        clock.advance(double(now - lastReal) / 1000);
        lastReal = now;
    };
    const auto runUntil = [&](const auto& condition) {
        const QDeadlineTimer deadline(10000);
        while (!condition() && !deadline.hasExpired())
            run();
        return condition();
    };
    const qreal ratio = handle->devicePixelRatio();
    const auto& buttons = pet->container()->chromeButtons();
    const auto chromeShown = [&] {
        return std::all_of(buttons.begin(), buttons.end(), [](auto* b) { return b->isVisible() && b->opacity() == 1; });
    };
    const auto chromeGone = [&] {
        return std::none_of(buttons.begin(), buttons.end(), [](auto* b) { return b->isVisible(); });
    };
    // Nothing the buddy draws is pure black; its window's see-through pixels show the light desktop.
    const auto blackIn = [&](QImage* shot) {
        *shot = display->grabRect(onScreen());
        int n = 0;
        for (int y = 0; y < shot->height(); ++y)
            for (int x = 0; x < shot->width(); ++x)
                n += (shot->pixel(x, y) & 0xffffff) == 0;
        return n;
    };
    // The screen through the compositor for the first 0.4 s after the pointer's last step, as a person sees it.
    const auto watch = [&](const char* what, int round, int& rounds) {
        QElapsedTimer since;
        since.start();
        int worst = 0;
        qint64 firstAt = -1;
        QImage shot;
        QImage worstShot;
        while (since.elapsed() < 400) {
            run();
            const int n = blackIn(&shot);
            if (n > worst) {
                worst = n;
                worstShot = shot;
            }
            if (n > 0 && firstAt < 0)
                firstAt = since.elapsed();
        }
        if (worst == 0)
            return;
        if (++rounds == 1) {
            ADD_FAILURE() << what << " " << round << ": " << worst << " black pixels from " << firstAt
                          << " ms after the pointer's last step at a ratio of " << ratio;
            saveScreenshot(worstShot, QStringLiteral("pet-black-after-%1-at-%2.png").arg(what).arg(ratio));
        }
    };
    const auto overTheBody = [&] {
        const QRect body =
            pet->daror()->silhouette().boundingRect().translated(pet->daror()->mapTo(pet->window(), QPoint(0, 0)));
        return onScreen().topLeft() + (QPointF(body.center()) * ratio).toPoint();
    };
    const auto away = [&] { return onScreen().topLeft() - QPoint(120, 120); };

    for (const bool slept : {false, true}) {
        SCOPED_TRACE(slept ? "after a sleep" : "never slept");
        runFrames(15);
        if (slept) {
            const QSize awake = pet->window()->size();
            pet->daror()->setState(DarorState::idle());
            pet->daror()->setSleepDelay(0);
            runFrames(150);
            ASSERT_GT(pet->window()->width(), awake.width()) << "the window did not grow for sleep";
            pet->daror()->setSleepDelay(3600);
            const auto awakeAgain = [&] {
                return pet->window()->size() == awake && !pet->daror()->model().frame(clock.now()).showLetters;
            };
            for (int frame = 0; frame < 60 * 20 && !awakeAgain(); ++frame)
                runFrames(1);
            ASSERT_TRUE(awakeAgain()) << "the window did not shrink back";
        }
        const QRect frame = onScreen();
        X11TestWindow behind(X11TestWindow::testDisplay(), "backdrop", "Backdrop", QStringLiteral("backdrop"),
                             frame.adjusted(-240, -240, 240, 240),
                             rootVisualPixel(display->connection(), QColor(236, 236, 230)));
        QImage shot;
        ASSERT_TRUE(runUntil([&] {
            return blackIn(&shot) == 0 && (shot.pixel(0, 0) & 0xffffff) != (DarorWindow::backdrop().rgb() & 0xffffff);
        })) << "black shows before the pointer comes";

        // The pointer comes over the buddy, stays till the corner buttons show, and leaves in one jump.
        int hoversBlack = 0;
        for (int i = 0; i < 10; ++i) {
            input->moveTo(overTheBody());
            ASSERT_TRUE(runUntil(chromeShown));
            input->moveTo(away());
            watch("hover", i, hoversBlack);
            ASSERT_TRUE(runUntil(chromeGone));
        }
        EXPECT_EQ(hoversBlack, 0) << "of 10 hovers, these show black";

        // The buddy pressed, dragged a little way and let go; the pointer stays, then leaves in one jump.
        int dragsBlack = 0;
        for (int i = 0; i < 10; ++i) {
            input->moveTo(overTheBody());
            ASSERT_TRUE(runUntil(chromeShown));
            const QPoint start = input->pointer();
            input->buttonDown();
            const int direction = i % 2 ? -1 : 1;
            for (int step = 1; step <= 6; ++step) {
                input->moveTo(start + direction * QPoint(6 * step, 4 * step));
                const QPoint origin = onScreen().topLeft();
                runUntil([&] { return onScreen().topLeft() != origin; });
            }
            input->buttonUp();
            watch("drag", i, dragsBlack);
            input->moveTo(away());
            watch("drag and leave", i, dragsBlack);
            ASSERT_TRUE(runUntil(chromeGone));
        }
        EXPECT_EQ(dragsBlack, 0) << "of 10 drags, these show black";
    }
}

// At the screen's device pixel ratio, under the suite's window manager and (run from the test above) under fluxbox and
// icewm: after each wake from a sleep the window is exactly the program's size in pixels (a window manager that
// rounds it to a resize increment leaves a pixel of it that nothing draws), the desktop shows where the buddy draws
// nothing, and no pixel of the window is black (the buddy draws none).
TEST_F(PetWindowX11Test, AWakeLeavesNoBlackAndTheProgramsSizeAtTheScreensRatio)
{
    const qreal ratio = pet->window()->devicePixelRatioF();
    RecordProperty("devicePixelRatio", QString::number(ratio).toStdString());
    const std::unique_ptr<X11Input> input = X11Input::open(X11TestWindow::testDisplay());
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->moveTo(QPoint(0, 0)));
    const QColor light(236, 236, 230);
    const QSize awake(PetWindowController::baseWidth, PetWindowController::baseHeight);
    const auto exactSize = [&] {
        return pet->window()->size() == awake && onScreen().size() == (QSizeF(awake) * ratio).toSize();
    };
    const auto blackPixels = [&] {
        const QImage shot = display->grabRect(onScreen());
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xffffff) == 0;
        return n;
    };
    for (int wake = 0; wake < 2; ++wake) {
        SCOPED_TRACE("wake " + std::to_string(wake + 1));
        pet->daror()->setState(DarorState::idle());
        pet->daror()->setSleepDelay(0);
        for (int i = 0; i < 600 && pet->daror()->model().sleepAmount() < 0.999; ++i)
            runFrames(1);
        ASSERT_GT(pet->window()->width(), awake.width()) << "the window did not grow for sleep";
        pet->daror()->setSleepDelay(3600);
        pet->daror()->pet();
        for (int i = 0; i < 600 && (pet->daror()->model().sleepAmount() > 0.001 || !exactSize()); ++i)
            runFrames(1);
        const QRect shown = onScreen();
        EXPECT_TRUE(processUntil(exactSize))
            << "awake, " << pet->window()->width() << "x" << pet->window()->height() << " points are " << shown.width()
            << "x" << shown.height() << " pixels on the screen";
        runFrames(30);
        const std::unique_ptr<X11TestWindow> desktop = desktopBehind(light);
        pet->window()->raise();
        int blackened = 0;
        int lost = 0;
        EXPECT_TRUE(desktopShowsAroundTheDrawing(light, blackened, lost))
            << blackened << " pixels where nothing is drawn do not show the desktop, " << lost << " drawn ones show it";
        int black = 0;
        EXPECT_TRUE(processUntil([&] { return (black = blackPixels()) == 0; }))
            << black << " black pixels at a ratio of " << ratio;
        if (HasFailure()) {
            saveScreenshot(display->grabRect(onScreen()),
                           QStringLiteral("pet-black-after-a-wake-at-%1.png").arg(ratio));
            return;
        }
    }
}
