/*
 * Chooses and spreads the colours that windows, dialogs and single widgets draw with. A preference
 * becomes an appearance, either fixed or taken from the desktop, and that becomes a palette set on
 * a window. The choice is kept in dynamic properties on the widgets themselves, so later lookups
 * climb the chain of parents instead of consulting a central table. An event filter on the
 * application passes the palette on to windows as they are shown, and small filter objects on
 * single widgets resolve bound colour roles again when the palette, parent or visibility changes.
 */
#include "theme/Theme.h"
#include "theme/ThemeStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QFrame>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// Channels and alpha run from 0 to 1, not 0 to 255.
QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// On a window given a theme: whether one was given, and the appearance it chose (none: the system's).
const char* themedProperty = "quillmereThemed";
// Left unset for the system preference, so readers test whether the value is valid before they
// convert it.
const char* appearanceProperty = "quillmereAppearance";
// On a window opened over a themed one: the appearance whose palette it was last given.
const char* followedProperty = "quillmereFollowedAppearance";
// On a dialog opened over no window: it was given the app's preference.
const char* followsApplicationProperty = "quillmereFollowsApplication";
// Can sit on any widget, not just a window; accentOf takes the nearest one up the parents.
const char* accentProperty = "quillmereAccent";
const char* destructiveProperty = "quillmereDestructive";
// The object name by which bindColor finds the binding a widget already has.
const char* bindingName = "quillmereColorBinding";

// Blends primary text into the window background: 1 gives the full text colour, 0 the background
// itself. The result is opaque, so contrast can be worked out from it directly.
QColor textTone(Appearance appearance, double amount)
{
    return Theme::mixed(Theme::primaryText(appearance), ZezerEzudu::background().resolve(appearance), amount);
}

// The WCAG relative luminance, from 0 for black to 1 for white. Alpha is ignored, so translucent
// colours have to be flattened first.
double relativeLuminance(const QColor& c)
{
    // Undoes the sRGB transfer curve: a straight line near black, a power curve above it. The
    // weights below apply to linear light only.
    const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The argument order does not matter, since the lighter colour always goes on top. Equal colours
// give 1, and black with white gives 1.05 / 0.05 = 21.
double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A missing property reads as false. The window must not be null.
bool isThemed(const QWidget* window)
{
    return window->property(themedProperty).toBool();
}

// The nearest window up the chain of parents that was given a theme.
const QWidget* themedWindowOf(const QWidget* widget)
{
    // Starts with the widget itself. parentWidget() also leads from a dialog to the widget it was
    // opened over, so the walk crosses window borders.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isWindow() && isThemed(w))
            return w;
    }
    return nullptr;
}

// A window opened over a themed one takes its palette, unless it was given a theme of its own.
void follow(QWidget* window)
{
    if (isThemed(window) || !themedWindowOf(window->parentWidget()))
        return;
    const Appearance appearance = Theme::appearanceOf(window->parentWidget());
    // Showing the window again under the same appearance leaves its palette alone. Validity is
    // tested first because light is stored as 0, which a missing property would also convert to.
    const QVariant last = window->property(followedProperty);
    if (last.isValid() && last.toInt() == int(appearance))
        return;
    window->setProperty(followedProperty, int(appearance));
    window->setPalette(Theme::palette(appearance));
}

// The app's own preference, once it is known: the theme of dialogs it opens over none of its windows.
std::optional<ThemePreference>& applicationPreference()
{
    // Empty until setApplicationPreference is first called; until then parentless dialogs are left
    // as they are.
    static std::optional<ThemePreference> preference;
    return preference;
}

// A dialog opened over no window (an access prompt, a note): it takes the app's preference, not the desktop's look.
bool followsApplication(const QWidget* window)
{
    return window->property(followsApplicationProperty).toBool();
}

// After the first pass the dialog counts as themed, because apply marks it. The second mark tells
// it apart from a dialog that was given a theme directly, which is left alone.
void followApplication(QWidget* window)
{
    if (!applicationPreference() || (isThemed(window) && !followsApplication(window)))
        return;
    // Has to be recorded, or the next show would take the dialog for one with its own theme, and
    // setApplicationPreference would not find it.
    window->setProperty(followsApplicationProperty, true);
    Theme::apply(window, *applicationPreference());
}

// Sits on the application object and so sees events bound for other objects. It acts just before a
// window handles its show event, so the palette is in place by then.
class WindowFollower : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // The widget check makes the cast below valid, as the filter also receives events for
        // objects that are not widgets.
        if (event->type() == QEvent::Show && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            // A window with a parent follows the themed window above it. Without a parent only a
            // QDialog is touched; other top-level windows get a theme through apply.
            if (widget->isWindow() && widget->parentWidget())
                follow(widget);
            else if (widget->isWindow() && qobject_cast<QDialog*>(widget))
                followApplication(widget);
        }
        // False lets the event travel on to its target.
        return false;
    }
};

// Installs the filter once. The application owns it, and the QPointer turns null when it is
// deleted, so a later application object would get a new one. With no application yet nothing
// happens, and the next call tries again.
void ensureFollower()
{
    static QPointer<WindowFollower> follower;
    if (follower || !qApp)
        return;
    follower = new WindowFollower(qApp);
    qApp->installEventFilter(follower);
}

// Keeps a widget's bound colour roles resolved for its appearance.
class ColorBinding : public QObject
{
public:
    // Being a child of the widget, the binding is deleted with it, so m_widget stays valid for as
    // long as events arrive.
    explicit ColorBinding(QWidget* widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QLatin1String(bindingName));
        widget->installEventFilter(this);
    }

    // Binding a role a second time replaces its colour; other bound roles stay.
    void bind(QPalette::ColorRole role, const DynamicColor& color)
    {
        m_colors[role] = color;
        sync();
    }

    // Setting the palette sends a PaletteChange, which comes back here through eventFilter. The
    // second pass finds every colour in place, leaves `changed` false and stops; without that
    // check the two would call each other endlessly.
    void sync()
    {
        const Appearance appearance = Theme::appearanceOf(m_widget);
        QPalette palette = m_widget->palette();
        bool changed = false;
        const auto set = [&](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& color) {
            // An equal colour that is merely inherited does not count as done: it would shift with
            // the parent's palette. It is set explicitly, so the widget holds on to it.
            if (palette.color(group, role) == color && palette.isBrushSet(group, role))
                return;
            palette.setColor(group, role, color);
            changed = true;
        };
        // The disabled group takes the disabled text colour whatever colour is bound to the role.
        for (const auto& [role, color] : m_colors) {
            set(QPalette::Active, role, color.resolve(appearance));
            set(QPalette::Inactive, role, color.resolve(appearance));
            set(QPalette::Disabled, role, Theme::disabledText(appearance));
        }
        if (changed)
            m_widget->setPalette(palette);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A theme applied to the window reaches the widget as a palette change. A new parent can
        // put it under another window with another appearance.
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::ParentChange:
        case QEvent::Show:
            sync();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* m_widget;
    std::map<QPalette::ColorRole, DynamicColor> m_colors;
};

} // namespace

// Replaces the alpha of both colours rather than scaling it: a colour at 0.09 given 0.5 ends at
// 0.5.
DynamicColor DynamicColor::withAlpha(double alpha) const
{
    QColor l = light;
    QColor d = dark;
    l.setAlphaF(float(alpha));
    d.setAlphaF(float(alpha));
    return {l, d};
}

namespace ThemePreferences {

// forID searches this list, so a new preference has to be added here to be found by its id.
QList<ThemePreference> allCases()
{
    return {ThemePreference::system, ThemePreference::light, ThemePreference::dark};
}

// The system case leaves the switch and shares the final return, which also catches a value
// outside the enum.
QString id(ThemePreference preference)
{
    switch (preference) {
    case ThemePreference::light:
        return QStringLiteral("light");
    case ThemePreference::dark:
        return QStringLiteral("dark");
    case ThemePreference::system:
        break;
    }
    return QStringLiteral("system");
}

QString displayName(ThemePreference preference)
{
    switch (preference) {
    case ThemePreference::light:
        return QStringLiteral("Light");
    case ThemePreference::dark:
        return QStringLiteral("Dark");
    case ThemePreference::system:
        break;
    }
    return QStringLiteral("System");
}

// Compares against id(), so there is no second table of strings to keep in step. "dark" gives
// dark; "Dark" falls through to system.
ThemePreference forID(const QString& value)
{
    for (ThemePreference preference : allCases()) {
        if (id(preference) == value)
            return preference;
    }
    return ThemePreference::system;
}

std::optional<Appearance> appearance(ThemePreference preference)
{
    switch (preference) {
    case ThemePreference::light:
        return Appearance::light;
    case ThemePreference::dark:
        return Appearance::dark;
    case ThemePreference::system:
        break;
    }
    return std::nullopt;
}

} // namespace ThemePreferences

namespace AccentChoices {

// As with the preferences, an accent left out of this list cannot be found by forID.
QList<AccentChoice> allCases()
{
    return {AccentChoice::coral, AccentChoice::lavender, AccentChoice::peach, AccentChoice::mint};
}

QString id(AccentChoice choice)
{
    switch (choice) {
    case AccentChoice::lavender:
        return QStringLiteral("lavender");
    case AccentChoice::peach:
        return QStringLiteral("peach");
    case AccentChoice::mint:
        return QStringLiteral("mint");
    case AccentChoice::coral:
        break;
    }
    return QStringLiteral("coral");
}

// Built from the id, so "mint" shows as "Mint" and changing an id changes the label too. Indexing
// the first character relies on id() never returning an empty string.
QString displayName(AccentChoice choice)
{
    QString name = id(choice);
    name[0] = name[0].toUpper();
    return name;
}

AccentChoice forID(const QString& value)
{
    for (AccentChoice choice : allCases()) {
        if (id(choice) == value)
            return choice;
    }
    return AccentChoice::coral;
}

// The first colour of each pair is for light, the second for dark. These are the raw accents;
// accentFill adjusts them before text goes on top.
DynamicColor color(AccentChoice choice)
{
    switch (choice) {
    case AccentChoice::lavender:
        return {rgb(0.48, 0.42, 0.82), rgb(0.66, 0.61, 0.91)};
    case AccentChoice::peach:
        return {rgb(0.85, 0.54, 0.28), rgb(0.94, 0.67, 0.44)};
    case AccentChoice::mint:
        return {rgb(0.24, 0.60, 0.49), rgb(0.43, 0.76, 0.63)};
    case AccentChoice::coral:
        break;
    }
    return {rgb(0.84, 0.36, 0.27), rgb(0.93, 0.55, 0.45)};
}

} // namespace AccentChoices

namespace ZezerEzudu {

// Function-local statics: built once, on first use, safely under concurrent first access.
const DynamicColor& background()
{
    static const DynamicColor c{rgb(0.98, 0.965, 0.945), rgb(0.135, 0.12, 0.155)};
    return c;
}
const DynamicColor& surface()
{
    static const DynamicColor c{rgb(1.0, 1.0, 1.0), rgb(0.175, 0.158, 0.2)};
    return c;
}
const DynamicColor& surfaceAlt()
{
    static const DynamicColor c{rgb(0.945, 0.918, 0.885), rgb(0.225, 0.205, 0.255)};
    return c;
}
const DynamicColor& hairline()
{
    static const DynamicColor c{rgb(0, 0, 0, 0.09), rgb(1, 1, 1, 0.12)};
    return c;
}
// The status colours are text colours too: 4.5:1 or more on the window background, both surfaces, a button and
// their own pale tint, in each appearance.
const DynamicColor& success()
{
    static const DynamicColor c{QColor(27, 107, 60), QColor(111, 204, 150)};
    return c;
}
const DynamicColor& warning()
{
    static const DynamicColor c{QColor(131, 84, 17), QColor(242, 184, 89)};
    return c;
}
const DynamicColor& error()
{
    static const DynamicColor c{QColor(167, 46, 42), QColor(245, 157, 151)};
    return c;
}

// The accent made translucent, so what lies beneath shows through. Dark uses more than twice the
// alpha of light.
DynamicColor userBubble(AccentChoice accent)
{
    const DynamicColor base = AccentChoices::color(accent);
    QColor light = base.light;
    QColor dark = base.dark;
    light.setAlphaF(0.14f);
    dark.setAlphaF(0.3f);
    return {light, dark};
}

} // namespace ZezerEzudu

namespace Theme {

// Blocks the calling thread while it waits. No session bus, an error reply, a timeout and an empty
// reply all end as nothing.
std::optional<QVariant> portalSetting(const QString& group, const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << group << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // The value comes wrapped in one or two variants depending on the portal's version.
    QVariant value = reply.arguments().constFirst();
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<Appearance> portalAppearance()
{
    const std::optional<QVariant> value =
        portalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
    if (!value)
        return std::nullopt;
    // A value that does not convert to a number counts as no answer, rather than as 0.
    bool ok = false;
    const uint scheme = value->toUInt(&ok);
    if (!ok)
        return std::nullopt;
    // 1: prefers dark, 2: prefers light, 0: no preference.
    if (scheme == 1)
        return Appearance::dark;
    if (scheme == 2)
        return Appearance::light;
    return std::nullopt;
}

// The portal is asked once per process and its answer kept, even when that answer is nothing. The
// palette fallback is read afresh on each call.
Appearance systemAppearance()
{
    static const std::optional<Appearance> portal = portalAppearance();
    if (portal)
        return *portal;
    // A window colour darker than its text means a dark desktop; equal lightness counts as light.
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
               ? Appearance::dark
               : Appearance::light;
}

// The argument of value_or is evaluated in any case, so the first call asks the portal even when
// the preference is light or dark.
Appearance effectiveAppearance(ThemePreference preference)
{
    return ThemePreferences::appearance(preference).value_or(systemAppearance());
}

// The light value also serves as the near-black text on filled accents, in textOn and accentFill.
QColor primaryText(Appearance appearance)
{
    return appearance == Appearance::dark ? QColor(235, 232, 240) : QColor(30, 28, 34);
}

QColor secondaryText(Appearance appearance)
{
    // 5.6:1 or more on the alternate surface, the lightest (in dark: darkest) background text sits on.
    return textTone(appearance, 0.72);
}

// At 0.55 it sits between disabled text at 0.5 and secondary text at 0.72.
QColor tertiaryGlyph(Appearance appearance)
{
    return textTone(appearance, 0.55);
}

QColor disabledText(Appearance appearance)
{
    // About 3:1: plainly dimmer than enabled text, still legible.
    return textTone(appearance, 0.5);
}

// Mixes the stored channel values linearly and ignores the alpha of both inputs. White over black
// at 0.25 gives 0.25 in each channel. An amount outside 0 to 1 could push channels out of range.
QColor mixed(const QColor& top, const QColor& bottom, double amount)
{
    return QColor::fromRgbF(float(top.redF() * amount + bottom.redF() * (1 - amount)),
                            float(top.greenF() * amount + bottom.greenF() * (1 - amount)),
                            float(top.blueF() * amount + bottom.blueF() * (1 - amount)));
}

QColor textOn(const QColor& fill)
{
    // White wins above the point where both contrasts are equal.
    const double luminance = relativeLuminance(fill);
    // White has luminance 1, hence the 1.05. The two ratios meet at a fill luminance of about
    // 0.21: darker fills get white, lighter ones the near-black. On a fill darker than the
    // near-black itself the second ratio drops below 1, so white still wins.
    const double onWhite = 1.05 / (luminance + 0.05);
    const double onDark = (luminance + 0.05) / (relativeLuminance(primaryText(Appearance::light)) + 0.05);
    return onWhite >= onDark ? QColor(Qt::white) : primaryText(Appearance::light);
}

QColor accentFill(AccentChoice accent, Appearance appearance)
{
    // Light: darkened until white reads at 5.5:1 (thin white strokes never show quite white), which also keeps the
    // fill 4.5:1 off the window background. Dark: the pale accent, lightened if it must be, under near-black text.
    const bool dark = appearance == Appearance::dark;
    const QColor base = AccentChoices::color(accent).resolve(appearance);
    const QColor toward = dark ? QColor(Qt::white) : QColor(Qt::black);
    const QColor text = dark ? primaryText(Appearance::light) : QColor(Qt::white);
    QColor fill = base;
    // The test runs before the first mix, so an accent that already reads is kept: dark coral
    // starts near 6.9:1. White on light coral starts near 3.8:1 and passes 5.5 at about step 20.
    // Each step mixes from the base, not from the previous fill, so steps stay even and step 100
    // is pure black or white.
    for (int step = 1; step <= 100 && contrastRatio(text, fill) < 5.5; ++step)
        fill = mixed(toward, base, step / 100.0);
    return fill;
}

// The two lookups are separate: the accent may come from any ancestor, the appearance only from a
// themed window.
QColor accentFill(const QWidget* widget)
{
    return accentFill(accentOf(widget), appearanceOf(widget));
}

QColor controlBorder(const QPalette& palette)
{
    // 3:1 or more against the window background and both surfaces.
    return mixed(palette.color(QPalette::WindowText), palette.color(QPalette::Window), 0.58);
}

QColor lineTone(const QColor& tone, const QPalette& palette)
{
    const QColor text = palette.color(QPalette::WindowText);
    const QList<QColor> grounds = {palette.color(QPalette::Window), palette.color(QPalette::Base),
                                   palette.color(QPalette::AlternateBase), palette.color(QPalette::Button)};
    // Flattened over the window colour first, because the contrast test ignores alpha and would
    // judge a faint tone as if it were solid.
    const QColor opaque = mixed(tone, palette.color(QPalette::Window), tone.alphaF());
    QColor line = opaque;
    for (int step = 1; step <= 100; ++step) {
        // One line has to read on all of these grounds at once. A translucent ground is passed
        // over, since its real colour depends on what lies under it.
        const bool reads = std::all_of(grounds.cbegin(), grounds.cend(), [&](const QColor& ground) {
            return ground.alpha() < 255 || contrastRatio(line, ground) >= 3.0;
        });
        if (reads)
            break;
        // Goes from the original tone towards the text in steps of one hundredth. If no step reads
        // everywhere, the result is the text colour itself.
        line = mixed(text, opaque, step / 100.0);
    }
    return line;
}

QColor focusRing(const QPalette& palette)
{
    return lineTone(palette.color(QPalette::Highlight), palette);
}

void drawField(QPainter* painter, const QRectF& rect, const QColor& fill, const QColor& edge)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(fill);
    // A 1-pixel pen is centred on its path, so the path moves in by half a pixel. For a rectangle
    // from 0 to 100 it runs from 0.5 to 99.5, and the edge stays inside.
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), ZezerEzudu::fieldRadius, ZezerEzudu::fieldRadius);
    painter->restore();
}

QPalette palette(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const QColor window = ZezerEzudu::background().resolve(appearance);
    const QColor base = ZezerEzudu::surface().resolve(appearance);
    // Light buttons are nearly white and dark ones the card surface, so the error colour of a destructive button's
    // text keeps 4.5:1 on them.
    const QColor button = dark ? base : QColor(251, 250, 248);
    // Derives the bevel shades (light, midlight, mid, dark, shadow) from the button colour.
    QPalette palette(button, window);
    const QColor text = primaryText(appearance);
    const QColor highlight = dark ? QColor(46, 82, 138) : QColor(200, 220, 246);
    // Roles not set in this loop keep what the constructor derived from the button and window
    // colours.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor foreground = disabled ? disabledText(appearance) : text;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, ZezerEzudu::surfaceAlt().resolve(appearance));
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::WindowText, foreground);
        palette.setColor(group, QPalette::Text, foreground);
        palette.setColor(group, QPalette::ButtonText, foreground);
        // makeSecondary points widgets at this role, so it colours more than the hints in empty
        // fields.
        palette.setColor(group, QPalette::PlaceholderText, disabled ? foreground : secondaryText(appearance));
        palette.setColor(group, QPalette::BrightText, dark ? QColor(Qt::white) : QColor(Qt::black));
        palette.setColor(group, QPalette::Highlight, highlight);
        // Selected text keeps the ordinary text colour, so the highlight has to be pale in light
        // and deep in dark.
        palette.setColor(group, QPalette::HighlightedText, foreground);
        palette.setColor(group, QPalette::Link, dark ? QColor(140, 180, 255) : QColor(20, 90, 190));
        palette.setColor(group, QPalette::LinkVisited, dark ? QColor(190, 160, 255) : QColor(110, 60, 170));
        palette.setColor(group, QPalette::ToolTipBase, ZezerEzudu::surfaceAlt().resolve(appearance));
        // Uses the full text colour in every group, so the disabled group does not dim tooltips.
        palette.setColor(group, QPalette::ToolTipText, text);
    }
    return palette;
}

void apply(QWidget* window, ThemePreference preference)
{
    if (!window)
        return;
    ensureFollower();
    ThemeStyle::install();
    // The properties go in before the palette. Setting the palette makes bound widgets resolve
    // again through appearanceOf, and they would read the previous appearance if this came later.
    window->setProperty(themedProperty, true);
    const auto chosen = ThemePreferences::appearance(preference);
    if (chosen)
        window->setProperty(appearanceProperty, int(*chosen));
    else
        window->setProperty(appearanceProperty, QVariant());
    window->setPalette(palette(effectiveAppearance(preference)));
    window->update();
    // Windows already open over it change with it.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        // Takes only windows whose nearest themed window is this one; those opened over another
        // themed window in between belong to that one. follow then skips any that already have
        // this appearance.
        if (other != window && other->parentWidget() && !isThemed(other) &&
            themedWindowOf(other->parentWidget()) == window)
            follow(other);
    }
}

// Stores the preference before updating, then reapplies it to the dialogs already marked as
// following it. A dialog shown before the first call has no mark and takes the preference at its
// next show.
void setApplicationPreference(ThemePreference preference)
{
    ensureFollower();
    applicationPreference() = preference;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (followsApplication(window))
            apply(window, preference);
    }
}

// With no themed window above, or a null widget, the system decides. Light is stored as 0, so
// validity rather than the number tells a choice from none.
Appearance appearanceOf(const QWidget* widget)
{
    const QWidget* window = themedWindowOf(widget);
    const QVariant value = window ? window->property(appearanceProperty) : QVariant();
    return value.isValid() ? Appearance(value.toInt()) : systemAppearance();
}

// Switches the role the text is drawn with and sets no colour, so later palettes need no further
// work here.
void makeSecondary(QWidget* widget)
{
    if (widget)
        widget->setForegroundRole(QPalette::PlaceholderText);
}

void bindColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color)
{
    if (!widget)
        return;
    // Searches direct children only, or a binding that belongs to a nested widget could be picked
    // up. ColorBinding has no meta-object of its own, so it is found by name as a QObject and
    // cast; no other child may use that name.
    auto* binding =
        static_cast<ColorBinding*>(widget->findChild<QObject*>(QLatin1String(bindingName), Qt::FindDirectChildrenOnly));
    if (!binding)
        binding = new ColorBinding(widget);
    binding->bind(role, color);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // A plain horizontal frame draws its line in the WindowText role, so binding that role colours
    // it.
    bindColor(line, QPalette::WindowText, ZezerEzudu::hairline());
    return line;
}

// The property answers isDestructive, while the binding colours the text; the button's other
// colours stay as they were.
void markDestructive(QAbstractButton* button)
{
    if (!button)
        return;
    button->setProperty(destructiveProperty, true);
    bindColor(button, QPalette::ButtonText, ZezerEzudu::error());
}

bool isDestructive(const QAbstractButton* button)
{
    return button && button->property(destructiveProperty).toBool();
}

// Nothing is copied to the children: they look the accent up through accentOf, so an accent set
// closer to a widget overrides this one.
void setAccent(QWidget* root, AccentChoice accent)
{
    if (!root)
        return;
    root->setProperty(accentProperty, int(accent));
    root->update();
}

// The walk continues past window borders, so a dialog picks up the accent of the widget it was
// opened over. Coral is stored as 0, and the validity test lets an inner coral win over an outer
// mint.
AccentChoice accentOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(accentProperty);
        if (value.isValid())
            return AccentChoice(value.toInt());
    }
    return AccentChoice::coral;
}

} // namespace Theme
