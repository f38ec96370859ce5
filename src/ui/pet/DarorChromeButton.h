#pragma once

#include <QAbstractButton>

// The small round hover button of the pet window, drawn rather than styled.
class DarorChromeButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Glyph
    {
        minimize,
        quit
    };

    explicit DarorChromeButton(Glyph glyph, QWidget* parent = nullptr);

    Glyph glyph() const { return m_glyph; }
    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph m_glyph;
};
