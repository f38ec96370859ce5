/*
 * Checks X11Input from both ends in one process: a Qt window is shown on the test X display, and
 * the helper then finds, clicks, types into and grabs that window through the X server. Counters
 * bumped by Qt signals tell whether the input arrived. The steps build on each other, since the
 * window must be found and active before any key or click is sent.
 */
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/TestWait.h"
#include "support/X11Input.h"
#include "support/X11TestWindow.h"

// This area's widgets run on the virtual X server.
bool quillmereTestsUseX11()
{
    return true;
}

TEST(X11InputTest, FindsAWindowByTitleAndClicksTypesAndGrabsInIt)
{
    const QString display = X11TestWindow::testDisplay();
    if (display.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "QUILLMERE_TEST_X11_DISPLAY is not set";
    auto input = X11Input::open(display);
    ASSERT_NE(input, nullptr);

    QWidget window;
    window.setWindowTitle(QStringLiteral("X11Input test window"));
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x20, 0x80, 0xe0));
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    // The deep bottom margin keeps the widgets above y = 240 - 120 = 120, leaving plain background
    // below for the pixel check at the end.
    layout->setContentsMargins(20, 20, 20, 120);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("Send"), &window);
    layout->addWidget(field);
    layout->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    int returns = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++returns; });
    int shortcuts = 0;
    // Declared after its parent window, so it is destroyed first and the window doesn't delete a
    // stack object.
    QShortcut shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J), &window);
    QObject::connect(&shortcut, &QShortcut::activated, [&] { ++shortcuts; });
    window.resize(360, 240);
    window.show();

    const X11Input::WindowId id = input->waitForWindow(QStringLiteral("X11Input test window"));
    ASSERT_NE(id, 0u);
    EXPECT_EQ(input->findWindow(QStringLiteral("no such window")), 0u);
    const QRect frame = input->geometry(id);
    // Also shows that one widget unit is one screen pixel here, which the click positions below
    // rely on when they add widget coordinates to the frame's corner.
    ASSERT_EQ(frame.size(), QSize(360, 240));
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));

    // A click on the field focuses it; typing fills it, Shift included.
    const QPoint fieldCentre = frame.topLeft() + field->geometry().center();
    ASSERT_TRUE(input->click(fieldCentre));
    EXPECT_EQ(input->pointer(), fieldCentre);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    const QString text = QStringLiteral("Hi, Daror! (x_y) ~42?");
    ASSERT_TRUE(input->typeText(text + '\n'));
    // Return is the last key typed, so once it arrives the field holds everything before it.
    ASSERT_TRUE(waitUntil([&] { return returns == 1; }));
    EXPECT_EQ(field->text(), text);
    EXPECT_FALSE(input->typeText(QStringLiteral("é")));

    ASSERT_TRUE(input->pressChord({X11Input::ControlL, X11Input::ShiftL, 'j'}));
    EXPECT_TRUE(waitUntil([&] { return shortcuts == 1; }));

    ASSERT_TRUE(input->click(frame.topLeft() + button->geometry().center()));
    EXPECT_TRUE(waitUntil([&] { return clicks == 1; }));

    // The pixels are the window's: its background below the button.
    const QImage pixels = input->grab(id);
    ASSERT_EQ(pixels.size(), frame.size());
    // Halfway across, and 80 pixels below where the margin starts.
    EXPECT_EQ(pixels.pixelColor(180, 200), QColor(0x20, 0x80, 0xe0));
}
