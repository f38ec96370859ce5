#pragma once

#include <QPushButton>

// A button filled with the accent in effect (resolved when drawn), white text, callout size.
class ProminentButton : public QPushButton
{
    Q_OBJECT
public:
    ProminentButton(const QString& text, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
