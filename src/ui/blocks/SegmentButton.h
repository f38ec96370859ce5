#pragma once

#include <QAbstractButton>

// One segment of a small picker: its title on a rounded outline, filled with the accent while chosen. The owner
// decides which segment is chosen (setChecked); a click only asks for it. Every colour is taken from the theme
// of the window it is in when it is drawn.
class SegmentButton : public QAbstractButton
{
    Q_OBJECT

public:
    struct Look
    {
        bool boldWhenChosen = false;
    };

    SegmentButton(const QString& title, Look look, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // What it is drawn in now.
    QColor fillColor() const;
    QColor borderColor() const;
    QColor textColor() const;

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};
