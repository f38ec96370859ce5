#pragma once

#include <QColor>
#include <QLabel>

// A short status text in a tinted capsule.
class StatusPill : public QLabel
{
    Q_OBJECT
public:
    StatusPill(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
