#include "theme/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

const char* appearanceProperty = "quillmereAppearance";
const char* accentProperty = "quillmereAccent";

QPalette paletteFor(Appearance appearance)
{
    QPalette palette = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    const QColor window = ZezerEzudu::background().resolve(appearance);
    const QColor base = ZezerEzudu::surface().resolve(appearance);
    const QColor text = appearance == Appearance::dark ? QColor(235, 232, 240) : QColor(30, 28, 34);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, ZezerEzudu::surfaceAlt().resolve(appearance));
    palette.setColor(QPalette::Button, ZezerEzudu::surfaceAlt().resolve(appearance));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    return palette;
}

} // namespace

DynamicColor DynamicColor::withAlpha(double alpha) const
{
    QColor l = light;
    QColor d = dark;
    l.setAlphaF(float(alpha));
    d.setAlphaF(float(alpha));
    return {l, d};
}

namespace ThemePreferences {

QList<ThemePreference> allCases()
{
    return {ThemePreference::system, ThemePreference::light, ThemePreference::dark};
}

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
const DynamicColor& success()
{
    static const DynamicColor c{rgb(0.15, 0.58, 0.33), rgb(0.38, 0.78, 0.55)};
    return c;
}
const DynamicColor& warning()
{
    static const DynamicColor c{rgb(0.78, 0.50, 0.10), rgb(0.95, 0.72, 0.35)};
    return c;
}
const DynamicColor& error()
{
    static const DynamicColor c{rgb(0.80, 0.22, 0.20), rgb(0.95, 0.48, 0.45)};
    return c;
}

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

Appearance systemAppearance()
{
    static const std::optional<Appearance> portal = portalAppearance();
    if (portal)
        return *portal;
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
               ? Appearance::dark
               : Appearance::light;
}

Appearance effectiveAppearance(ThemePreference preference)
{
    return ThemePreferences::appearance(preference).value_or(systemAppearance());
}

void apply(QWidget* window, ThemePreference preference)
{
    if (!window)
        return;
    const auto chosen = ThemePreferences::appearance(preference);
    if (chosen)
        window->setProperty(appearanceProperty, int(*chosen));
    else
        window->setProperty(appearanceProperty, QVariant());
    window->setPalette(paletteFor(effectiveAppearance(preference)));
    window->update();
}

Appearance appearanceOf(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    const QVariant value = window ? window->property(appearanceProperty) : QVariant();
    return value.isValid() ? Appearance(value.toInt()) : systemAppearance();
}

void setAccent(QWidget* root, AccentChoice accent)
{
    if (!root)
        return;
    root->setProperty(accentProperty, int(accent));
    root->update();
}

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
