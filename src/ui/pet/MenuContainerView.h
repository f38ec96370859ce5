#pragma once

#include <QList>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPropertyAnimation;
class DarorChromeButton;

// The pet window's content: turns presses into a drag (after 3 points of travel) or a click, and shows the minimize
// and quit buttons while the pointer is over the window.
class MenuContainerView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double dragThreshold = 3.0;
    static constexpr int fadeMilliseconds = 150;

    explicit MenuContainerView(QWidget* parent = nullptr);

    std::function<void()> onDragBegan;
    // The displacement in screen coordinates (y down) since the previous event.
    std::function<void(QPointF)> onDragMoved;
    std::function<void()> onDragEnded;
    std::function<void(int)> onClicked;
    std::function<void()> onMinimize;
    std::function<void()> onQuit;

    const QList<DarorChromeButton*>& chromeButtons() const { return m_chromeButtons; }
    bool chromeHoverVisible() const { return m_chromeHoverVisible; }
    // A new right-click menu; the caller owns it.
    QMenu* createContextMenu();

    void chromeMinimize();
    void chromeQuit();

Q_SIGNALS:
    void chromeHoverChanged(bool visible);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void buttonDown(QPointF globalPosition, int clickCount);
    void fadeChrome(bool visible);

    std::optional<QPointF> m_lastMouseLocation;
    double m_dragDistance = 0;
    bool m_dragged = false;
    int m_clickCount = 1;
    QList<DarorChromeButton*> m_chromeButtons;
    QList<QPropertyAnimation*> m_fades;
    bool m_chromeHoverVisible = false;
};
