/*
 * Sorts left-button input into clicks and drags and passes them on through callbacks, and fades
 * two corner buttons in and out as the pointer enters and leaves. A press records the pointer
 * position, moves add up travel until it counts as a drag, and the release reports either the end
 * of the drag or a click, not both. The callbacks are optional and tested before each call. The
 * lists of buttons and fades run in parallel, so an index means the same button in both.
 */
#include "pet/MenuContainerView.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include <cmath>

#include "pet/DarorChromeButton.h"

MenuContainerView::MenuContainerView(QWidget* parent) : QWidget(parent)
{
    const struct
    {
        DarorChromeButton::Glyph glyph;
        const char* tip;
        int x;
        void (MenuContainerView::*action)();
    } chrome[] = {
        {DarorChromeButton::Glyph::minimize, "Minimize Daror", 8, &MenuContainerView::chromeMinimize},
        {DarorChromeButton::Glyph::quit, "Quit Quillmere", 28, &MenuContainerView::chromeQuit},
    };
    for (const auto& c : chrome) {
        auto* button = new DarorChromeButton(c.glyph, this);
        button->setToolTip(QString::fromLatin1(c.tip));
        // Top-left corner, whatever the window's size.
        button->setGeometry(c.x, 8, 16, 16);
        connect(button, &QAbstractButton::clicked, this, c.action);
        button->setOpacity(0);
        button->hide();
        auto* fade = new QPropertyAnimation(button, "opacity", this);
        fade->setDuration(fadeMilliseconds);
        // Stopping a fade midway does not emit finished, so this runs only when a fade reaches its
        // end.
        connect(fade, &QPropertyAnimation::finished, this, [this, button] {
            // A quick exit and re-entry leaves the buttons shown.
            if (!m_chromeHoverVisible)
                button->hide();
        });
        m_chromeButtons.append(button);
        m_fades.append(fade);
    }
}

// Shared by the corner button and the context menu entry.
void MenuContainerView::chromeMinimize()
{
    if (onMinimize)
        onMinimize();
}

void MenuContainerView::chromeQuit()
{
    if (onQuit)
        onQuit();
}

// Starts a gesture afresh. The stored position doubles as the sign that a left press is under way.
void MenuContainerView::buttonDown(QPointF globalPosition, int clickCount)
{
    m_lastMouseLocation = globalPosition;
    m_dragDistance = 0;
    m_dragged = false;
    m_clickCount = clickCount;
}

void MenuContainerView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    buttonDown(event->globalPosition(), 1);
}

void MenuContainerView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Qt sends the second press of a double click as this event; its release carries the count 2.
    buttonDown(event->globalPosition(), 2);
}

void MenuContainerView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_lastMouseLocation || !(event->buttons() & Qt::LeftButton))
        return;
    // Screen coordinates, so the window moving under the pointer does not feed back into the distance.
    const QPointF current = event->globalPosition();
    const QPointF delta = current - *m_lastMouseLocation;
    m_lastMouseLocation = current;
    if (!m_dragged) {
        // Adds up the path, not the distance from the press: 2 points right and 2 back make 4 and
        // start a drag, though the pointer is back where it began.
        m_dragDistance += std::hypot(delta.x(), delta.y());
        if (m_dragDistance > dragThreshold) {
            m_dragged = true;
            if (onDragBegan)
                onDragBegan();
        }
        if (!m_dragged)
            return;
    }
    // The move that crosses the threshold is reported too, right after onDragBegan, but with its
    // own delta only; travel before it is not made up for.
    if (onDragMoved)
        onDragMoved(delta);
}

void MenuContainerView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Copied first, because the gesture is reset before the callbacks run; a callback thus finds
    // no drag in progress.
    const bool wasDrag = m_dragged;
    const bool pressed = m_lastMouseLocation.has_value();
    m_lastMouseLocation.reset();
    m_dragDistance = 0;
    m_dragged = false;
    if (wasDrag) {
        if (onDragEnded)
            onDragEnded();
    } else if (pressed && onClicked) {
        // A double click arrives here twice, first with count 1 and then with 2, so the receiver
        // must expect the single click first. A release without a recorded press reports nothing.
        onClicked(m_clickCount);
    }
}

void MenuContainerView::enterEvent(QEnterEvent* event)
{
    // Set before the fade starts, since the handler for its end reads this flag to decide whether
    // to hide the button.
    m_chromeHoverVisible = true;
    fadeChrome(true);
    Q_EMIT chromeHoverChanged(true);
    QWidget::enterEvent(event);
}

void MenuContainerView::leaveEvent(QEvent* event)
{
    m_chromeHoverVisible = false;
    fadeChrome(false);
    Q_EMIT chromeHoverChanged(false);
    QWidget::leaveEvent(event);
}

void MenuContainerView::fadeChrome(bool visible)
{
    for (qsizetype i = 0; i < m_chromeButtons.size(); ++i) {
        QPropertyAnimation* fade = m_fades.at(i);
        fade->stop();
        // Hidden buttons must be shown before fading in. When fading out they stay visible until
        // the finished handler hides them.
        if (visible)
            m_chromeButtons.at(i)->show();
        // Starts from the current opacity so that a reversal does not jump: leaving at 0.4 fades
        // from 0.4 to 0, still over the full duration.
        fade->setStartValue(m_chromeButtons.at(i)->opacity());
        fade->setEndValue(visible ? 1.0 : 0.0);
        fade->start();
    }
}

QMenu* MenuContainerView::createContextMenu()
{
    // Created without a parent, so nothing else deletes it if the caller does not.
    auto* menu = new QMenu;
    menu->addAction(QStringLiteral("Minimize Daror"), this, &MenuContainerView::chromeMinimize);
    menu->addSeparator();
    // Quits the application directly, whereas the corner button goes through onQuit.
    QAction* quit = menu->addAction(QStringLiteral("Quit Quillmere"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    return menu;
}

void MenuContainerView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu();
    // popup() returns while the menu is still open, so it cannot be deleted here; the attribute
    // makes it delete itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void MenuContainerView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // The buttons stay above the buddy and the label added later, or the buddy would take their clicks.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        for (DarorChromeButton* button : m_chromeButtons)
            button->raise();
}
