#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>

// Keeps an event filter on the native window (the QWindow) of a top-level widget. Qt makes a new QWindow each time a
// widget's native window is created again after QWidget::destroy(), so a filter put on the handle once goes deaf;
// this one moves to each new handle when the widget announces it (QEvent::WinIdChange, sent once the native window
// exists and before its first map).
class NativeWindowWatch : public QObject
{
    Q_OBJECT

public:
    // filter: the object that gets the handle's events; it may go first.
    explicit NativeWindowWatch(QObject* filter, QObject* parent = nullptr);
    ~NativeWindowWatch() override;

    // Runs with each new handle, before the window is first shown.
    std::function<void(QWindow*)> onNewHandle;

    // window: a top-level widget, or none to stop watching.
    void watch(QWidget* window);
    QWindow* handle() const { return m_handle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    QPointer<QObject> m_filter;
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
};
