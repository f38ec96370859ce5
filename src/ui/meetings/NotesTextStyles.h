#pragma once

#include <QFont>
#include <QPalette>

class QWidget;

// The system text styles the meeting-notes screens use, as fonts derived from a widget's own font, and the
// secondary text colour.
namespace NotesTextStyles {

QFont caption(const QFont& base);
QFont callout(const QFont& base);
QFont headline(const QFont& base);
QFont title2(const QFont& base);
QFont title3(const QFont& base);
// Caption size with digits of one width, for running clocks.
QFont monospacedCaption(const QFont& base);
QColor secondary(const QPalette& palette);
// Draws the widget's text in the secondary colour.
void makeSecondary(QWidget* widget);

} // namespace NotesTextStyles
