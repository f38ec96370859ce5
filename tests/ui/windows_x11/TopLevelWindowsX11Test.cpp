#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "blocks/ConfirmationDialog.h"
#include "meetings/MeetingNotesSheet.h"
#include "platform/X11Display.h"
#include "platform/X11WindowHints.h"
#include "support/PrivateX11Display.h"
#include "support/TestScreenshots.h"
#include "support/X11Properties.h"
#include "support/X11TestWindow.h"

// This area's windows run on the virtual X server.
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
template <typename Condition> bool processUntil(Condition condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// WM_SIZE_HINTS flags (ICCCM 4.1.2.3).
constexpr std::uint32_t resizeIncrement = 1u << 6;
constexpr std::uint32_t baseSize = 1u << 8;

MeetingRecord notedMeeting()
{
    MeetingRecord record;
    record.id = QUuid::createUuid();
    record.appName = QStringLiteral("Zoom");
    record.windowTitle = QStringLiteral("Weekly planning");
    record.startedAt = QDateTime(QDate(2030, 3, 15), QTime(9, 0), Qt::UTC);
    record.durationSeconds = 1800;
    record.status = MeetingRecord::Status::done;
    record.finalNotes = QStringLiteral("## Decisions\n- Ship the beta on Friday\n- Mira writes the release notes\n\n"
                                       "## Follow-ups\n- Book the room for the retrospective");
    return record;
}

} // namespace

class TopLevelWindowsX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
        display = X11Display::open(X11TestWindow::testDisplay());
        ASSERT_TRUE(display);
    }

    std::unique_ptr<X11Display> display;
};

// At the screen's device pixel ratio (this test runs again under QT_SCALE_FACTOR 2, 1.5 and 1.25, and under fluxbox at
// 1.5 and 2 from the test below): each kind of window of ours, and one of no kind in particular as a window added later
// is, goes out with size hints a window manager follows without harm (a resize increment of a pixel at most, a base
// size of none), is shown
// at exactly the size the program gave it, and shows on the screen what it draws.
TEST_F(TopLevelWindowsX11Test, EachWindowHasItsOwnSizeAndShowsItsContentAtTheScreensRatio)
{
    EXPECT_TRUE(X11WindowHints::sizeHintsFollowable()) << "the program's size hints do not reach Qt's platform";
    const struct
    {
        const char* name;
        std::function<QWidget*()> make;
    } windows[] = {
        {"meeting notes", [] { return new MeetingNotesSheet(notedMeeting()); }},
        {"confirmation",
         [] {
             auto* dialog = new ConfirmationDialog(QStringLiteral("Forget this memory?"),
                                                   QStringLiteral("Tobbin will no longer know it."));
             dialog->addButton(QStringLiteral("Cancel"), ConfirmationDialog::Role::cancel);
             dialog->addButton(QStringLiteral("Forget"), ConfirmationDialog::Role::destructive);
             return dialog;
         }},
        {"a window of no kind in particular",
         [] {
             auto* window = new QWidget;
             window->setWindowTitle(QStringLiteral("Plain"));
             auto* column = new QVBoxLayout(window);
             column->addWidget(new QLabel(QStringLiteral("A window added later"), window));
             column->addWidget(new QPushButton(QStringLiteral("Fine"), window));
             window->resize(333, 177);
             return window;
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        const std::unique_ptr<QWidget> window(w.make());
        window->show();
        const qreal ratio = window->devicePixelRatioF();
        const auto id = X11Display::WindowId(window->winId());
        ASSERT_TRUE(processUntil([&] { return display->isViewable(id) && window->windowHandle()->isExposed(); }))
            << "it was not shown";
        const QList<std::uint32_t> hints = windowProperty32(display->connection(), id, "WM_NORMAL_HINTS");
        ASSERT_GE(hints.size(), 18);
        const bool harmless = (!(hints[0] & resizeIncrement) || (hints[9] <= 1 && hints[10] <= 1)) &&
                              (!(hints[0] & baseSize) || (hints[15] == 0 && hints[16] == 0));
        EXPECT_TRUE(harmless) << "increment " << int(hints[9]) << "x" << int(hints[10]) << ", base " << int(hints[15])
                              << "x" << int(hints[16]);
        const auto ownSize = [&] {
            return display->windowGeometry(id).size() == (QSizeF(window->size()) * ratio).toSize();
        };
        EXPECT_TRUE(processUntil(ownSize))
            << window->width() << "x" << window->height() << " points shown " << display->windowGeometry(id).width()
            << "x" << display->windowGeometry(id).height() << " pixels at a ratio of " << ratio;
        // What it draws, at its size, is on the screen: all of it (as far as the screen reaches), not a strip of it.
        QImage drawn;
        QImage shown;
        int differing = 0;
        const bool same = processUntil([&] {
            const QRect geometry = display->windowGeometry(id);
            const QRect visible = geometry & display->windowGeometry(display->root());
            drawn = window->grab()
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32)
                        .copy(visible.translated(-geometry.topLeft()));
            shown = display->grabRect(visible).convertToFormat(QImage::Format_RGB32);
            if (drawn.size() != shown.size())
                return false;
            differing = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    differing += drawn.pixel(x, y) != shown.pixel(x, y);
            return differing <= drawn.width() * drawn.height() / 100;
        });
        saveScreenshot(shown, QStringLiteral("window-%1-at-%2.png")
                                  .arg(QString::fromLatin1(w.name).replace(QLatin1Char(' '), QLatin1Char('-')))
                                  .arg(ratio));
        EXPECT_TRUE(same) << "drawn " << drawn.width() << "x" << drawn.height() << ", shown " << shown.width() << "x"
                          << shown.height() << ", " << differing << " pixels differ";
    }
}

// Under fluxbox at ratios 1.5 and 2, where Qt writes a base size of minus the ratio beside a resize increment of the
// ratio, from which fluxbox once mapped the meeting notes 65534 pixels wide and high; under icewm, which rounded each
// window to that increment; and under xfwm4, compositing as it comes. Each case runs in a process of its own on a
// display of its own.
TEST(TopLevelWindowsUnderOtherWindowManagersX11Test, EachWindowHasItsOwnSizeAndShowsItsContentAtScaledRatios)
{
    if (!onX11())
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set (test.sh starts Xvfb)";
    const struct
    {
        const char* windowManager;
        const char* ratio;
    } cases[] = {{"fluxbox", "1.5"}, {"fluxbox", "2"}, {"icewm", "1.5"}, {"xfwm4", "1.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("under ") + c.windowManager + " at a ratio of " + c.ratio);
        const QString windowManager = QString::fromLatin1(c.windowManager);
        if (!PrivateX11Display::installed(windowManager, false)) {
            std::cerr << c.windowManager << " is not installed: not tried\n";
            continue;
        }
        // Room for every window at the ratio, so the window manager shrinks none to the screen.
        const std::unique_ptr<PrivateX11Display> screen =
            PrivateX11Display::start(QSize(3840, 2160), 24, false, windowManager);
        ASSERT_NE(screen, nullptr);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLMERE_TEST_X11_DISPLAY"), screen->name());
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.ratio));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TopLevelWindowsX11Test.*AtTheScreensRatio")});
        QByteArray output;
        const bool ended = processUntil(
            [&] {
                output += child.readAll();
                return child.state() == QProcess::NotRunning;
            },
            300000);
        output += child.readAll();
        EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                    output.contains("[  PASSED  ] 1 test."))
            << output.toStdString();
    }
}
