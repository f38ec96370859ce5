#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>

#include "pet/DarorWindow.h"

// The buddy's status text, centred on a dark rounded plate of its own. Whatever lies below the window, and without a
// compositor, where the window shows every pixel it draws opaque, the letters are read against the plate.
class DarorLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit DarorLabel(QWidget* parent = nullptr);

    // 1 shown, 0 gone. Plate and text fade together, the text towards the plate's colour: no graphics effect, since
    // the window's shape is found by rendering its children, which drops one.
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    // Where the plate lies, in the label's coordinates; empty without text.
    QRect plateRect() const;

    // The window's own backdrop: the plate's soft rim and its fading look the same with a compositor or without.
    static QColor plateColor() { return DarorWindow::backdrop(); }
    static QColor textColor() { return QColor(242, 242, 245); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_opacity = 1;
};
