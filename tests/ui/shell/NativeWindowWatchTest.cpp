/*
 * Checks that a watch on a widget keeps up with its native window as that window is made,
 * destroyed and made again. Each round shows the widget, pokes the reported handle so that the
 * recorder notes the event, then destroys the native window. Watching null ends it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "blocks/NativeWindowWatch.h"

namespace {

// A window that can give its native window back, as the chat panel does.
class ReleasableWindow : public QWidget
{
public:
    using QWidget::destroy;
};

// Notes which objects it saw a user event on.
class Recorder : public QObject
{
public:
    QList<QObject*> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::User)
            seen << watched;
        // False lets the event go on to its target, so recording changes nothing.
        return false;
    }
};

void poke(QObject* target)
{
    QEvent event(QEvent::User);
    // Delivery is synchronous: the stack event outlives it, and `seen` is filled on return.
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

TEST(NativeWindowWatch, FollowsEachNewNativeWindowOfTheWidgetUntilItStops)
{
    ReleasableWindow window;
    window.resize(120, 80);
    Recorder recorder;
    NativeWindowWatch watch(&recorder);
    QList<QWindow*> handles;
    bool mappedBeforeTold = false;
    watch.onNewHandle = [&](QWindow* handle) {
        handles << handle;
        // Accumulates, so a later hidden handle cannot mask an earlier visible one.
        mappedBeforeTold = mappedBeforeTold || handle->isVisible();
    };
    watch.watch(&window);
    EXPECT_TRUE(handles.isEmpty()) << "no native window before the first show";

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        window.show();
        ASSERT_EQ(handles.size(), round);
        EXPECT_EQ(handles.constLast(), window.windowHandle());
        EXPECT_EQ(watch.handle(), window.windowHandle());
        poke(window.windowHandle());
        EXPECT_EQ(recorder.seen, QList<QObject*>{window.windowHandle()});
        recorder.seen.clear();

        window.hide();
        // QPointer turns null once the QWindow is deleted, which a raw pointer could not show.
        const QPointer<QWindow> old = window.windowHandle();
        window.destroy();
        EXPECT_TRUE(old.isNull());
        EXPECT_FALSE(watch.handle());
    }
    EXPECT_FALSE(mappedBeforeTold) << "each handle is reported before it is shown";

    // Stopped: a new native window is neither reported nor filtered.
    watch.watch(nullptr);
    window.show();
    poke(window.windowHandle());
    // Still the two from the rounds, though this show made a third.
    EXPECT_EQ(handles.size(), 2);
    EXPECT_TRUE(recorder.seen.isEmpty());
}
