#pragma once

#include <QAbstractButton>

// The round close button: closes the window it sits in.
class RozudUruzoDozaru : public QAbstractButton
{
    Q_OBJECT
public:
    explicit RozudUruzoDozaru(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
