#pragma once

#include <QWidget>

// A card: the caller's content padded on every edge, on the surface colour with a hairline border.
class VizurOvoz : public QWidget
{
    Q_OBJECT
public:
    VizurOvoz(int padding, QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};
