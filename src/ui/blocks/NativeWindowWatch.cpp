/*
 * Tracks one widget and moves the caller's filter to whichever native window that widget has now.
 * This object filters the widget's own events; a WinIdChange or a call to watch runs follow, which
 * compares handles and moves the filter.
 */
#include "blocks/NativeWindowWatch.h"

#include <QEvent>

NativeWindowWatch::NativeWindowWatch(QObject* filter, QObject* parent) : QObject(parent), m_filter(filter) {}

NativeWindowWatch::~NativeWindowWatch()
{
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_handle && m_filter)
        m_handle->removeEventFilter(m_filter);
}

void NativeWindowWatch::watch(QWidget* window)
{
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (m_window)
            m_window->installEventFilter(this);
    }
    follow();
}

void NativeWindowWatch::follow()
{
    QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
    // An unchanged handle ends here, so watching the same window again does not run onNewHandle
    // again.
    if (handle == m_handle)
        return;
    if (m_handle && m_filter)
        m_handle->removeEventFilter(m_filter);
    m_handle = handle;
    if (!m_handle)
        return;
    if (m_filter)
        m_handle->installEventFilter(m_filter);
    if (onNewHandle)
        onNewHandle(m_handle);
}

bool NativeWindowWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WinIdChange)
        follow();
    return QObject::eventFilter(watched, event);
}
