#pragma once

#include <QAbstractButton>
#include <QRegion>

// The small round hover button of the pet window, drawn rather than styled. It fades through its own opacity, not a
// graphics effect: the pet window's shape is found by rendering its content, which misplaces or drops children
// drawn through an effect.
class DarorChromeButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(double opacity READ opacity WRITE setOpacity)

public:
    enum class Glyph
    {
        minimize,
        quit
    };

    explicit DarorChromeButton(Glyph glyph, QWidget* parent = nullptr);

    Glyph glyph() const { return m_glyph; }
    QSize sizeHint() const override { return QSize(16, 16); }

    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    // Every pixel the button draws at any opacity (alpha above 0), in its own coordinates.
    QRegion drawnArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(QPainter& painter) const;

    Glyph m_glyph;
    double m_opacity = 1;
    mutable QRegion m_drawnArea;
    mutable QSize m_drawnAreaSize;
};
