#pragma once

#include <QColor>
#include <QWidget>

// The pet window: frameless, see-through, above other windows, on every workspace, never focused, out of the
// taskbar and of window cycling.
class DarorWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DarorWindow(QWidget* parent = nullptr);

    // Where the window is not drawn translucent, the X server shows each pixel's colour as it is stored, which for a
    // partly see-through pixel is its colour darkened towards black. Then every pixel drawn is made opaque, as it
    // would show over the backdrop colour; the window's shape hides the pixels nothing was drawn in.
    void setOpaque(bool opaque);
    static QColor backdrop() { return QColor(34, 34, 38); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyExposedFill();
    void keepExposedFill();

    bool m_pinnedSinceShow = false;
    bool m_opaque = false;
    // Whether the window was told how it is drawn: till then the server is asked to fill nothing.
    bool m_told = false;
    // Painted on screen and not yet put into the window's picture of itself.
    QRegion m_painted;
    bool m_updating = false;
    bool m_keepQueued = false;
};
