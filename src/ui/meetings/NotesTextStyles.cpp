#include "meetings/NotesTextStyles.h"

#include <QFontDatabase>
#include <QWidget>

#include "theme/Theme.h"

namespace {

QFont scaled(const QFont& base, double factor)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

} // namespace

namespace NotesTextStyles {

QFont caption(const QFont& base)
{
    return scaled(base, 0.85);
}

QFont callout(const QFont& base)
{
    return scaled(base, 0.95);
}

QFont headline(const QFont& base)
{
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont title2(const QFont& base)
{
    return scaled(base, 1.5);
}

QFont title3(const QFont& base)
{
    return scaled(base, 1.3);
}

QFont monospacedCaption(const QFont& base)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QColor secondary(const QPalette& palette)
{
    return palette.color(QPalette::PlaceholderText);
}

void makeSecondary(QWidget* widget)
{
    // By role, not by a colour taken now: the window's theme may come (or change) after the widget is made.
    Theme::makeSecondary(widget);
}

} // namespace NotesTextStyles
