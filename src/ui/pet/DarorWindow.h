#pragma once

#include <QColor>
#include <QWidget>

// The pet window: frameless, see-through, above other windows, on every workspace, never focused, out of the
// taskbar and of window cycling. Its size is the program's alone: one the window system gives it otherwise is answered
// by asking for the program's again before anything is painted at it.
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
    // Answers a size the window system gave the window that is not the program's; true when the window was set back to
    // the program's and asks for it again.
    bool keepOwnSize();
    void keepExposedFill();

    bool m_pinnedSinceShow = false;
    bool m_opaque = false;
    // Whether the window was told how it is drawn: till then the server is asked to fill nothing.
    bool m_told = false;
    // Painted on screen and not yet put into the window's picture of itself.
    QRegion m_painted;
    bool m_updating = false;
    bool m_keepQueued = false;
    // The size the program last gave the window; whether a size the window system gave it otherwise was answered since
    // it was last shown; and whether the window is being set back to the program's size.
    QSize m_ownSize;
    bool m_sizeAnswered = false;
    bool m_asking = false;
};
