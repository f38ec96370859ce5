#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

// The settings screens' shared look: colours resolved by the window's appearance and accent, and the label kinds of
// a grouped form. Every label shows its text as plain text, whatever the text holds.
namespace SettingsStyle {

QColor accent(const QWidget* widget);
QColor hairline(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor error(const QWidget* widget);

// Gives `root` the accent as its highlight and the secondary text colour for captions; children inherit both.
// Called again whenever the accent or the window's palette changes.
void tint(QWidget* root);

// Primary text, wrapped.
QLabel* text(const QString& text, QWidget* parent = nullptr);
// Headline: bold.
QLabel* headline(const QString& text, QWidget* parent = nullptr);
// Callout size, secondary colour, wrapped.
QLabel* callout(const QString& text, QWidget* parent = nullptr);
// Caption size, secondary colour, wrapped.
QLabel* caption(const QString& text, QWidget* parent = nullptr);
// The secondary colour at the body size, wrapped.
QLabel* secondaryText(const QString& text, QWidget* parent = nullptr);

void makeCaption(QLabel* label);
void makeSecondary(QLabel* label);

} // namespace SettingsStyle
