#pragma once

#include <QLabel>

// A result line beside or under a control: whatever its text holds, it takes one line and never widens its row; a
// text longer than the label's width is cut with "…" and shown whole as its tool tip. text() stays the whole text.
class OneLineLabel : public QLabel
{
    Q_OBJECT

public:
    explicit OneLineLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
