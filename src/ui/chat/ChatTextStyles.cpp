/*
 * Derives the chat views' fonts from one base size and their label colours from a palette, the
 * widget's or, without a widget, the application's. The font functions differ only in the factor
 * and weight they pass to scaled, so the styles keep their proportions when the base size changes.
 * The accent comes from the theme instead of the palette.
 */
#include "chat/ChatTextStyles.h"

#include <QApplication>
#include <QWidget>

#include "theme/Theme.h"

namespace {

// The widget gives the family and the application the size, so a widget that already has a scaled
// font is not scaled twice. With a base of 10, caption is 8.5 and title3 is 12.5.
QFont scaled(const QWidget* widget, double factor, bool bold = false)
{
    QFont font = widget ? widget->font() : QApplication::font();
    // pointSizeF is -1 for a font sized in pixels; 10 then serves as the base.
    const double base = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    font.setBold(bold);
    return font;
}

} // namespace

namespace ChatTextStyles {

QFont body(const QWidget* widget)
{
    return scaled(widget, 1.0);
}
QFont callout(const QWidget* widget)
{
    return scaled(widget, 0.94);
}
QFont caption(const QWidget* widget)
{
    return scaled(widget, 0.85);
}
QFont caption2(const QWidget* widget)
{
    return scaled(widget, 0.8);
}
QFont headline(const QWidget* widget)
{
    return scaled(widget, 1.0, true);
}
QFont title3(const QWidget* widget)
{
    return scaled(widget, 1.25);
}

QColor primary(const QWidget* widget)
{
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::WindowText);
}

QColor secondary(const QWidget* widget)
{
    // Solid: a faded primary would not reach 4.5:1 on every surface.
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::PlaceholderText);
}

QColor tertiary(const QWidget* widget)
{
    QColor color = primary(widget);
    color.setAlphaF(0.35f);
    return color;
}

QColor accent(const QWidget* widget)
{
    return AccentChoices::color(Theme::accentOf(widget)).resolve(Theme::appearanceOf(widget));
}

} // namespace ChatTextStyles
