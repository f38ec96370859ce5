#pragma once

#include <QColor>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

// The yardstick for the buddy's own costs: a window of the buddy's size repainted 15 times a second, in the default
// mouse's fur colour, so a measuring program finds its first frame on the screen the same way as the buddy's. Used by
// the standalone yardstick program and, in-process, by the pet window benchmark.
class MinimalWindow : public QWidget
{
public:
    MinimalWindow()
    {
        resize(180, 190);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_frame;
            update();
        });
        m_timer.start(1000 / 15);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(150, 142, 140));
        // Something that moves, so each repaint draws new pixels.
        painter.fillRect(QRect(20 + m_frame % 60, 80, 40, 30), QColor(40, 40, 40));
    }

private:
    QTimer m_timer;
    int m_frame = 0;
};
