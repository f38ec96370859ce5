#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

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
// Gives the window the palette of the preference; the window remembers it so its colours resolve by it.
void apply(QWidget* window, ThemePreference preference);
// The appearance a widget draws in: the one applied to its window, else the system's.
Appearance appearanceOf(const QWidget* widget);
// Hands an accent down to everything inside `root`: the nearest ancestor that has one decides; none means coral.
void setAccent(QWidget* root, AccentChoice accent);
AccentChoice accentOf(const QWidget* widget);

} // namespace Theme
