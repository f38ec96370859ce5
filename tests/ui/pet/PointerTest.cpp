/*
 * Feeds synthetic mouse, enter and leave events to a pet container and checks what it reports. A
 * shared fixture turns the container's pointer hooks into strings in one log, so the gesture tests
 * compare both the order and the arguments of the calls. The remaining tests look at the buddy's
 * gaze, the fading chrome buttons and the context menu. Events are delivered synchronously, so
 * each expectation can follow directly after the input it depends on.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include "pet/DarorChromeButton.h"
#include "pet/DarorView.h"
#include "pet/MenuContainerView.h"

namespace {

// GoogleTest builds a new fixture for each test, so hooks, press state and log never carry over.
// onMinimize and onQuit are left unset here, and two tests rely on that.
class PointerTest : public ::testing::Test
{
protected:
    PointerTest()
    {
        container.resize(180, 190);
        container.onDragBegan = [this] { log.append("began"); };
        container.onDragMoved = [this](QPointF d) { log.append(QString("moved %1,%2").arg(d.x()).arg(d.y())); };
        container.onDragEnded = [this] { log.append("ended"); };
        container.onClicked = [this](int n) { log.append(QString("clicked %1").arg(n)); };
    }

    void send(QWidget* target, QEvent::Type type, QPointF global, Qt::MouseButtons buttons)
    {
        // Pretends the widget's origin is at global (1000, 500), so global (1090, 580) becomes
        // local (90, 80). The same offset suits a child only if it sits at the container's origin.
        const QPointF local = global - QPointF(1000, 500);
        QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    void press(QPointF global, QWidget* target = nullptr)
    {
        send(target ? target : &container, QEvent::MouseButtonPress, global, Qt::LeftButton);
    }
    void drag(QPointF global) { send(&container, QEvent::MouseMove, global, Qt::LeftButton); }
    void release(QPointF global, QWidget* target = nullptr)
    {
        // Qt's buttons() on a release excludes the button just let go, hence NoButton as the held
        // state.
        send(target ? target : &container, QEvent::MouseButtonRelease, global, Qt::NoButton);
    }

    MenuContainerView container;
    QStringList log;
};

TEST_F(PointerTest, ThreePointsOfPathTurnAPressIntoADrag)
{
    // 2.9 points in all and released: a click, and nothing moved.
    press({1000, 500});
    drag({1001.5, 500});
    drag({1001.5, 501.4});
    release({1001.5, 501.4});
    EXPECT_EQ(log, QStringList{"clicked 1"});

    // 2 then 2 more: the drag begins on the second move and only that move is delivered.
    log.clear();
    press({1000, 500});
    drag({1002, 500});
    // The path is now 2 + 2 = 4, past the threshold. The delta runs from the previous move, not
    // from the press, so "moved 2,0" is logged and the first 2 points are never delivered.
    drag({1004, 500});
    drag({1004, 505});
    release({1004, 505});
    EXPECT_EQ(log, (QStringList{"began", "moved 2,0", "moved 0,5", "ended"}));

    // Path length counts, not net distance.
    log.clear();
    press({1000, 500});
    drag({1002, 500});
    // Back at the start: net distance 0, path 4.
    drag({1000, 500});
    release({1000, 500});
    EXPECT_EQ(log, (QStringList{"began", "moved -2,0", "ended"}));
}

TEST_F(PointerTest, MovesWithoutAPressAreIgnoredAndDoubleClicksCountTwo)
{
    drag({1010, 510});
    drag({1030, 510});
    EXPECT_TRUE(log.isEmpty());

    press({1000, 500});
    release({1000, 500});
    // Qt sends the second press of a double click as this event type in place of a press; the
    // count of 2 is reported on the release that follows.
    send(&container, QEvent::MouseButtonDblClick, {1000, 500}, Qt::LeftButton);
    release({1000, 500});
    EXPECT_EQ(log, (QStringList{"clicked 1", "clicked 2"}));
}

TEST_F(PointerTest, TheBuddyPassesPressesToTheContainerAndFollowsThePointer)
{
    FakeMonotonicClock clock;
    auto* daror = new DarorView(&container, clock);
    daror->setGeometry(0, 0, 180, 160);
    press({1090, 580}, daror);
    release({1090, 580}, daror);
    EXPECT_EQ(log, QStringList{"clicked 1"});

    // Built by hand because send() always names the left button. (150, 20) is 60 right of and 60
    // above the centre (90, 80) of the 180 by 160 view, and a look of (1, 1) means positive y is
    // up.
    QMouseEvent hover(QEvent::MouseMove, QPointF(150, 20), QPointF(1150, 520), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(daror, &hover);
    EXPECT_EQ(daror->model().look(), QPoint(1, 1));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(daror, &leave);
    EXPECT_EQ(daror->model().look(), QPoint(0, 0));
}

TEST_F(PointerTest, ChromeButtonsFadeWithHoverAndCallTheirHooks)
{
    const auto buttons = container.chromeButtons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->glyph(), DarorChromeButton::Glyph::minimize);
    EXPECT_EQ(buttons[0]->geometry(), QRect(8, 8, 16, 16));
    EXPECT_EQ(buttons[0]->toolTip(), "Minimize Daror");
    EXPECT_EQ(buttons[1]->geometry(), QRect(28, 8, 16, 16));
    EXPECT_EQ(buttons[1]->toolTip(), "Quit Quillmere");
    EXPECT_EQ(buttons[0]->sizeHint(), QSize(16, 16));

    // Added later, the buddy still lies under the buttons.
    auto* daror = new DarorView(&container);
    daror->setGeometry(0, 0, 180, 160);
    container.show();
    const auto finishFades = [this] {
        // Jumps running fades to their end instead of waiting in real time; stopped ones are left
        // alone so they aren't driven again.
        for (auto* fade : container.findChildren<QPropertyAnimation*>())
            if (fade->state() == QAbstractAnimation::Running)
                fade->setCurrentTime(fade->duration());
    };
    // isHidden() reads the widget's own hidden flag, so showing the container doesn't by itself
    // change the result.
    EXPECT_TRUE(buttons[0]->isHidden());
    QEnterEvent enter(QPointF(90, 90), QPointF(90, 90), QPointF(1090, 590));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&container, &enter);
    EXPECT_FALSE(buttons[0]->isHidden());
    // (16, 16) lies inside both the first button and the buddy, so this checks stacking. It must
    // come after the enter event, since childAt() skips hidden widgets.
    EXPECT_EQ(container.childAt(16, 16), buttons[0]);

    // Out and back in before the fade ends: the buttons stay.
    QApplication::sendEvent(&container, &leave);
    // The fade-out is still under way here; if its end still hid the buttons, the checks below
    // would fail.
    QApplication::sendEvent(&container, &enter);
    finishFades();
    EXPECT_FALSE(buttons[0]->isHidden());
    EXPECT_FALSE(buttons[1]->isHidden());
    QApplication::sendEvent(&container, &leave);
    finishFades();
    EXPECT_TRUE(buttons[0]->isHidden());
    EXPECT_TRUE(buttons[1]->isHidden());

    int minimized = 0, quit = 0;
    buttons[0]->click(); // no hook yet: nothing happens
    container.onMinimize = [&] { ++minimized; };
    container.onQuit = [&] { ++quit; };
    // The buttons are hidden again by now, yet click() still reaches the hooks.
    buttons[0]->click();
    buttons[1]->click();
    EXPECT_EQ(minimized, 1);
    EXPECT_EQ(quit, 1);
}

TEST_F(PointerTest, ContextMenuOffersMinimizeAndQuit)
{
    // The caller owns the returned menu.
    std::unique_ptr<QMenu> menu(container.createContextMenu());
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Minimize Daror");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Quit Quillmere");
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence("Ctrl+Q"));
    actions[0]->trigger(); // without a hook: nothing
    int minimized = 0;
    container.onMinimize = [&] { ++minimized; };
    // Same action, triggered again after the hook was set: the hook must be looked up on
    // triggering, not captured when the menu is built.
    actions[0]->trigger();
    EXPECT_EQ(minimized, 1);
}

} // namespace
