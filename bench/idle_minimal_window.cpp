// The yardstick for the buddy's idle cost: the smallest Qt 6 Widgets program with a window of the buddy's size,
// repainted 15 times a second. Links Qt Widgets only. It paints the default mouse's fur colour, so the measuring
// program finds its first frame on the screen the same way as the buddy's.
#include <QApplication>

#include "support/MinimalWindow.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    MinimalWindow window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.show();
    return app.exec();
}
