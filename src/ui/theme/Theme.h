#pragma once

#include <QColor>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <optional>

class QAbstractButton;
class QFrame;
class QPainter;
class QWidget;

// Light or dark, as a window draws.
enum class Appearance
{
    light,
    dark
};

// A colour with a value for each appearance, picked when it is drawn.
struct DynamicColor
{
    QColor light;
    QColor dark;

    QColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    DynamicColor withAlpha(double alpha) const;
};

enum class ThemePreference
{
    system,
    light,
    dark
};

namespace ThemePreferences {

// Exact, case-sensitive; anything else is system.
ThemePreference forID(const QString& id);
QString id(ThemePreference preference);
QString displayName(ThemePreference preference);
QList<ThemePreference> allCases();
// None for system: the window follows the desktop.
std::optional<Appearance> appearance(ThemePreference preference);

} // namespace ThemePreferences

enum class AccentChoice
{
    coral,
    lavender,
    peach,
    mint
};

namespace AccentChoices {

// Exact, case-sensitive; anything else is coral.
AccentChoice forID(const QString& id);
QString id(AccentChoice choice);
QString displayName(AccentChoice choice);
QList<AccentChoice> allCases();
DynamicColor color(AccentChoice choice);

} // namespace AccentChoices

// The app's own small palette.
namespace ZezerEzudu {

const DynamicColor& background();
const DynamicColor& surface();
const DynamicColor& surfaceAlt();
const DynamicColor& hairline();
const DynamicColor& success();
const DynamicColor& warning();
const DynamicColor& error();
DynamicColor userBubble(AccentChoice accent);

constexpr int cardRadius = 12;
constexpr int bubbleRadius = 16;
constexpr int fieldRadius = 10;
constexpr int bannerRadius = 10;

} // namespace ZezerEzudu

namespace Theme {

// The desktop's preference: the freedesktop portal's color-scheme, else the lightness of the application palette.
Appearance systemAppearance();
// One value of the freedesktop settings portal, unwrapped; nothing when the portal does not answer (500 ms at most).
std::optional<QVariant> portalSetting(const QString& group, const QString& key);
// Reads the portal; nothing when it does not answer or has no preference.
std::optional<Appearance> portalAppearance();
// What a window with this preference draws in.
Appearance effectiveAppearance(ThemePreference preference);

// Text colours. Primary and secondary text reach 4.5:1 on the window background and both surfaces; disabled text is
// plainly dimmer; the tertiary colour is for glyphs that are not text (chevrons) and reaches 3:1.
QColor primaryText(Appearance appearance);
QColor secondaryText(Appearance appearance);
QColor tertiaryGlyph(Appearance appearance);
QColor disabledText(Appearance appearance);
// `top` laid over `bottom` at `amount` (0 to 1) of its strength, opaque.
QColor mixed(const QColor& top, const QColor& bottom, double amount);
// White or near black, whichever reads better on a filled colour (an accent-filled button).
QColor textOn(const QColor& fill);
// The accent as a fill under text (a button, a selected row, a chosen segment): textOn(fill) reads at 4.5:1 or more
// on it, and the fill stands 3:1 or more off the window background, for every accent in both appearances.
QColor accentFill(AccentChoice accent, Appearance appearance);
// The same for the accent and appearance a widget draws in.
QColor accentFill(const QWidget* widget);
// The outline of a control that has no other edge (a check box, a segment), from the palette it is drawn with.
QColor controlBorder(const QPalette& palette);
// `tone` as a line (an outline, a focus ring): moved toward the palette's text colour until it stands 3:1 or more off
// the window, the base, the alternate base and the button colours, whatever it is drawn on or around.
QColor lineTone(const QColor& tone, const QPalette& palette);
// The ring around a control that has the focus: the palette's highlight, as a line that reads.
QColor focusRing(const QPalette& palette);
// A text input field: `fill` in a rounded rectangle of the field radius, edged inside it with a 1-pixel `edge`.
void drawField(QPainter* painter, const QRectF& rect, const QColor& fill, const QColor& edge);
// The whole palette of an appearance, every group: secondary text is its placeholder-text role, and the disabled
// group dims text so that a disabled control looks disabled.
QPalette palette(Appearance appearance);

// Gives the window the palette of the preference; the window remembers it so its colours resolve by it. Windows
// opened over it (sheets, dialogs, popups) take the same palette when they show, and again when this changes.
void apply(QWidget* window, ThemePreference preference);
// The app's preference: a dialog it opens over none of its windows takes it when it shows, and again when this
// changes.
void setApplicationPreference(ThemePreference preference);
// The appearance a widget draws in: the one applied to its window or the nearest window it was opened over, else
// the system's.
Appearance appearanceOf(const QWidget* widget);
// Draws the widget's text in the secondary colour of whatever palette it has, now and after a theme change.
void makeSecondary(QWidget* widget);
// Keeps one colour role of the widget at `color` for the widget's appearance, resolved again whenever its palette or
// window changes; the disabled group gets the disabled text colour, so a disabled control still looks disabled.
void bindColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color);
// A horizontal line between the parts of a window, in the hairline colour of its appearance.
QFrame* divider(QWidget* parent);
// A button whose action destroys something: its text in the theme's error colour.
void markDestructive(QAbstractButton* button);
bool isDestructive(const QAbstractButton* button);
// Hands an accent down to everything inside `root`: the nearest ancestor that has one decides; none means coral.
void setAccent(QWidget* root, AccentChoice accent);
AccentChoice accentOf(const QWidget* widget);

} // namespace Theme
