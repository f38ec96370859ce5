/*
 * Resolves the settings screens' colours from a widget's theme and builds their labels. The two
 * halves meet in the palette: tint stores the secondary colour under a role, and the secondary
 * label kinds draw with that role instead of a fixed colour. Label builders start from the same
 * plain, wrapped label and then adjust its font or role.
 */
#include "settings/SettingsStyle.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include "theme/Theme.h"

namespace SettingsStyle {

// The accent is a choice that still depends on the appearance, so it is resolved in two steps,
// both read from the widget at the time of the call.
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
    return Theme::secondaryText(Theme::appearanceOf(widget));
}

QColor error(const QWidget* widget)
{
    return ZezerEzudu::error().resolve(Theme::appearanceOf(widget));
}

void tint(QWidget* root)
{
    // Only these roles are added to what the widget set itself, so every other role keeps following the window.
    QPalette palette = root->palette();
    // A selected row or a checked button is filled with the accent, its text in the colour that reads on it.
    const QColor fill = Theme::accentFill(root);
    palette.setColor(QPalette::Highlight, fill);
    palette.setColor(QPalette::HighlightedText, Theme::textOn(fill));
    palette.setColor(QPalette::Link, fill);
    // makeSecondary points labels at this role, so a new palette recolours them without touching
    // each label. Real placeholder text that inherits the palette gets the same colour.
    palette.setColor(QPalette::PlaceholderText, secondary(root));
    root->setPalette(palette);
    root->update();
}

QLabel* text(const QString& value, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text, so markup in a value is shown literally and is never interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(value);
    return label;
}

QLabel* headline(const QString& value, QWidget* parent)
{
    QLabel* label = text(value, parent);
    // font() gives a read-only reference, so the weight is changed on a copy and set back.
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// Only the role is stored; the colour itself is looked up in the label's palette when it is drawn.
void makeSecondary(QLabel* label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

void makeCaption(QLabel* label)
{
    QFont font = label->font();
    // The factor applies to the label's current size, so a second call shrinks it again: 10 points
    // become 8.5, then about 7.2.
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
