#include "theme/ThemeStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "theme/Theme.h"

namespace {

bool showsKeyboardFocus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// The edge of a field, a box or a button, over the base style's: that one is a shade of the window colour, all but
// invisible on a dark window and a card of the field's own colour. Where the base style rings the control for focus,
// its ring stays.
void drawEdge(QPainter* painter, const QStyleOption* option, const QRect& rect)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Theme::controlBorder(option->palette), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
}

} // namespace

void ThemeStyle::install()
{
    if (!qApp || qobject_cast<ThemeStyle*>(QApplication::style()))
        return;
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new ThemeStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion"))));
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    const bool checked = option->state & State_On;
    if (element == PE_PanelButtonCommand && checked) {
        // A checked button (one segment of a pair) shows its state in the fill, not in a shade of the bevel.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->palette.color(QPalette::Highlight));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if ((element == PE_FrameLineEdit && !(option->state & State_HasFocus)) ||
        (element == PE_PanelButtonCommand && !showsKeyboardFocus(option))) {
        drawEdge(painter, option, option->rect);
        return;
    }
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && !showsKeyboardFocus(option)) {
        // The base style's outline is a shade of the window colour, nearly invisible on a dark window.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Theme::controlBorder(option->palette), 1));
        painter->setBrush(Qt::NoBrush);
        const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(edge);
        else
            painter->drawRoundedRect(edge, 1, 1);
        painter->restore();
    }
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element == CE_PushButtonLabel && (option->state & State_On)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton onFill = *button;
            onFill.palette.setColor(QPalette::ButtonText, option->palette.color(QPalette::HighlightedText));
            QProxyStyle::drawControl(element, &onFill, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    const auto* bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider*>(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto* spin = control == CC_SpinBox ? qstyleoption_cast<const QStyleOptionSpinBox*>(option) : nullptr;
        const auto* combo = control == CC_ComboBox ? qstyleoption_cast<const QStyleOptionComboBox*>(option) : nullptr;
        if (((spin && spin->frame) || (combo && combo->frame)) && !(option->state & State_HasFocus))
            drawEdge(painter, option, option->rect);
        return;
    }
    // Every scroll bar, the chat transcript's too, is drawn here whole. The base style draws only the arrows: its
    // handle is a shade off its groove, and its gradients down the bar's whole height go through the painter's
    // threaded fills, which woke the pool at each step of a followed stream. Here the track is the window colour and
    // the handle a tone 3:1 off it, both flat and opaque.
    QStyleOptionSlider arrows = *bar;
    arrows.subControls &= SC_ScrollBarAddLine | SC_ScrollBarSubLine | SC_ScrollBarFirst | SC_ScrollBarLast;
    if (arrows.subControls != SC_None)
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
    const QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
    const QRect handle = subControlRect(control, bar, SC_ScrollBarSlider, widget);
    const QColor track = bar->palette.color(QPalette::Window);
    const bool active = bar->activeSubControls & SC_ScrollBarSlider && bar->state & (State_MouseOver | State_Sunken);
    const QColor handleColor = active ? Theme::mixed(bar->palette.color(QPalette::WindowText), track, 0.7)
                                      : Theme::controlBorder(bar->palette);
    painter->save();
    painter->fillRect(groove, track);
    if (handle.isValid() && (bar->subControls & SC_ScrollBarSlider) && bar->maximum > bar->minimum) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(handleColor);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRectF shape =
            QRectF(handle).adjusted(horizontal ? 1 : 2, horizontal ? 2 : 1, horizontal ? -1 : -2, horizontal ? -2 : -1);
        const double radius = (horizontal ? shape.height() : shape.width()) / 2;
        painter->drawRoundedRect(shape, radius, radius);
    }
    painter->restore();
}
