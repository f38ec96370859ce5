#include "settings/SettingsStyle.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "theme/Theme.h"

namespace SettingsStyle {

QColor accent(const QWidget* widget)
{
    return AccentChoices::color(Theme::accentOf(widget)).resolve(Theme::appearanceOf(widget));
}

QColor hairline(const QWidget* widget)
{
    return ZezerEzudu::hairline().resolve(Theme::appearanceOf(widget));
}

QColor secondary(const QWidget* widget)
{
    QColor colour = Theme::appearanceOf(widget) == Appearance::dark ? QColor(235, 232, 240) : QColor(30, 28, 34);
    colour.setAlphaF(0.6f);
    return colour;
}

QColor error(const QWidget* widget)
{
    return ZezerEzudu::error().resolve(Theme::appearanceOf(widget));
}

void tint(QWidget* root)
{
    // Only these roles are added to what the widget set itself, so every other role keeps following the window.
    QPalette palette = root->palette();
    const QColor tintColour = accent(root);
    palette.setColor(QPalette::Highlight, tintColour);
    palette.setColor(QPalette::Link, tintColour);
    palette.setColor(QPalette::PlaceholderText, secondary(root));
    root->setPalette(palette);
    root->update();
}

QLabel* text(const QString& value, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(value);
    return label;
}

QLabel* headline(const QString& value, QWidget* parent)
{
    QLabel* label = text(value, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

void makeSecondary(QLabel* label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

void makeCaption(QLabel* label)
{
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    makeSecondary(label);
}

QLabel* callout(const QString& value, QWidget* parent)
{
    QLabel* label = text(value, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.95);
    label->setFont(font);
    makeSecondary(label);
    return label;
}

QLabel* caption(const QString& value, QWidget* parent)
{
    QLabel* label = text(value, parent);
    makeCaption(label);
    return label;
}

QLabel* secondaryText(const QString& value, QWidget* parent)
{
    QLabel* label = text(value, parent);
    makeSecondary(label);
    return label;
}

} // namespace SettingsStyle
