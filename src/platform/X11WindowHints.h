#pragma once

#include <QColor>
#include <QtGlobal>

#include <optional>

class QImage;
class QPoint;
class QSize;
class QRegion;
class QWindow;

// Window-manager hints Qt has no API for.
namespace X11WindowHints {

// Whether every window's size hints reach the X server as a window manager can follow them without harm at any device
// pixel ratio: a resize increment of one pixel from a base size of none unless the window asked for another (Qt writes
// the ratio as the increment and a negative base size, which window managers round sizes to or take as a least size
// of 65534 pixels). Done for every window from its creation, in the one place Qt writes the hints through; false when
// the program was linked so that Qt's platform plugin does not reach it.
bool sizeHintsFollowable();

// Shows the window on every workspace and keeps it out of the taskbar and the pager (EWMH sticky, all desktops,
// skip-taskbar, skip-pager). Call before the first show and again once it is exposed. Does nothing off xcb.
void pinToAllWorkspaces(QWindow* window);

// Whether a compositing manager owns the window's screen (_NET_WM_CM_S<n>), so see-through pixels of a window with
// an alpha channel show what lies below; true off xcb, where the question does not arise. Cheap enough for every
// frame: the server is asked once per screen and then reports each change of owner.
bool compositorActive(QWindow* window);

// Whether the window's see-through pixels show what lies below: its visual has an alpha channel, and a compositing
// manager owns the window's screen and draws the windows itself. One that leaves the drawing to the X server (automatic
// redirection, as `xcompmgr -a` does) shows them opaque, as does a manager that has only just taken the screen, and
// every manager shows a window without alpha (which Qt gives a translucent window where no visual with alpha has the
// screen's colour sizes, as on a 16- or 30-bit screen) opaque. True off xcb; as cheap as compositorActive once the
// manager has settled.
bool translucencyShown(QWindow* window);

// What the X server fills the window's newly shown pixels with (as when its shape grows or a window above it goes): a
// picture kept for the window, which holds the colour, opaque, wherever putExposedFill put nothing; for a fully
// transparent colour, see-through pixels where the window's visual has alpha (which a compositing manager shows as what
// lies below until the window draws them) and nothing at all where it has none; or nothing at all, which leaves
// whatever the pixels held before and has the window draw them. While the picture is kept the window is
// not told of pixels shown anew and never draws them again: the caller keeps in the picture all the window shows. The
// picture is made `pixels` large, the window's size in its device pixels as the caller keeps it. Does nothing off xcb.
void setExposedFill(QWindow* window, std::optional<QColor> colour, QSize pixels);

// Puts the pixels of `area` (in the window's device pixels) into that picture, from the image whose origin lies at `at`
// in the window, laid over the opaque colour `under` where it is see-through. Put there before a shape takes them in,
// they show exactly so from the moment they are taken in; put there after each paint, every pixel the window shows
// anew shows as last drawn. Sends only what changed and asks nothing back. Does nothing off xcb or without a picture.
void putExposedFill(QWindow* window, const QImage& pixels, QPoint at, const QRegion& area,
                    const QColor& under = QColor(Qt::black));
// The same for what the window has just painted, of which only the pixels within the shape last set through setShape
// are put: the others are shown by no one, and a shape that takes them in has them put first.
void keepExposedFill(QWindow* window, const QImage& pixels, QPoint at, const QRegion& area);

// Gives the window this shape, in its device pixels. Qt takes a mask in points and scales it, which at a device pixel
// ratio other than 1 cannot follow a drawing's edges to the pixel: there the shape goes to the window directly and
// QWindow::mask() keeps what it had. At a ratio of 1 it is Qt's mask; off xcb, Qt's mask of the points the pixels
// touch.
void setShape(QWindow* window, const QRegion& pixels);

// Gives the window's frame, when the window manager framed it without decorations, this shape (in the window's device
// pixels). The manager follows a window's shape only a moment later, and until then the pixels the window gave up
// show the frame's own background (black, as a rule), not what lies below. Cheap enough for every frame: the frame is
// learnt from the server's reports and nothing waits for an answer, so until the first is in (just after the window is
// first shaped or the manager reframes it) the manager alone follows. Does nothing off xcb or for an unframed or
// decorated window.
void shapeFrameLike(QWindow* window, const QRegion& shape);

// Ends a move the window manager was asked for (QWindow::startSystemMove) and may not have begun yet, so a press
// released before it took the pointer does not leave the window following the pointer. Does nothing off xcb or when
// no move is under way.
void cancelSystemMove(QWindow* window);

} // namespace X11WindowHints
