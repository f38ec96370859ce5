// The yardstick for the buddy's idle cost: the smallest Qt 6 Widgets program with a window of the buddy's size,
// repainted 15 times a second. Links Qt Widgets only. It paints the default mouse's fur colour, so the measuring
// program finds its first frame on the screen the same way as the buddy's.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class MinimalWindow : public QWidget
{
public:
    MinimalWindow()
    {
        setWindowTitle(QStringLiteral("Minimal window"));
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MinimalWindow window;
    window.show();
    return app.exec();
}
