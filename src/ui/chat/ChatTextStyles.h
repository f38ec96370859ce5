#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The text styles and label colours of the chat views, as the nearest Qt equivalents of the platform's text styles.
namespace ChatTextStyles {

QFont body(const QWidget* widget);
QFont callout(const QWidget* widget);
QFont caption(const QWidget* widget);
QFont caption2(const QWidget* widget);
QFont headline(const QWidget* widget);
QFont title3(const QWidget* widget);

QColor primary(const QWidget* widget);
QColor secondary(const QWidget* widget);
QColor tertiary(const QWidget* widget);

// The accent handed down to the widget, resolved for the appearance it draws in.
QColor accent(const QWidget* widget);

} // namespace ChatTextStyles
