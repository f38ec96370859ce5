#include "theme/ThemeStyle.h"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

#include "theme/Theme.h"

#include <cmath>

namespace {

bool showsKeyboardFocus(const QStyleOption* option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// The edge of a field, a box or a button, over the base style's: that one is a shade of the window colour, all but
// invisible on a dark window and a card of the field's own colour, and its focus ring a shade of the highlight that
// reads little better. With the focus shown the edge is the focus ring, two pixels wide.
void drawEdge(QPainter* painter, const QStyleOption* option, bool focused)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const double width = focused ? 2 : 1;
    painter->setPen(QPen(focused ? Theme::focusRing(option->palette) : Theme::controlBorder(option->palette), width));
    painter->setBrush(Qt::NoBrush);
    const double inset = width / 2;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 2, 2);
    painter->restore();
}

// A multi-line editor is drawn as a text input field, rounded like the chat's.
bool isTextEditor(const QWidget* widget)
{
    return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget);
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
    if (element == PE_Frame && isTextEditor(widget)) {
        // Filled here rather than by the editor's viewport, so that its corners can be round: the frame is wide
        // enough that the viewport's square ones stay inside.
        Theme::drawField(painter, option->rect, option->palette.color(QPalette::Base),
                         option->state & State_HasFocus ? Theme::focusRing(option->palette)
                                                        : Theme::controlBorder(option->palette));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_FrameLineEdit) {
        drawEdge(painter, option, option->state & State_HasFocus);
    } else if (element == PE_PanelButtonCommand) {
        drawEdge(painter, option, showsKeyboardFocus(option));
    } else if (element == PE_Frame && qobject_cast<const QAbstractScrollArea*>(widget)) {
        // A list or another scrolled view in a frame: the frame is its edge.
        drawEdge(painter, option, false);
    } else if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
        // The base style's outline is a shade of the window colour, nearly invisible on a dark window.
        const bool focused = showsKeyboardFocus(option);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focused ? Theme::focusRing(option->palette) : Theme::controlBorder(option->palette), 1));
        painter->setBrush(Qt::NoBrush);
        const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(edge);
        else
            painter->drawRoundedRect(edge, 1, 1);
        painter->restore();
    }
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // Wide enough that the viewport's square corners stay inside the inner side of the field's rounded edge.
    if (metric == PM_DefaultFrameWidth && isTextEditor(widget)) {
        const double radius = ZezerEzudu::fieldRadius;
        return int(std::ceil(radius + 0.5 - (radius - 0.5) * M_SQRT1_2));
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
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
        // A box one types in shows any focus, as a field does; one that only opens a list, the keyboard's.
        const bool typed = spin || (combo && combo->editable);
        if ((spin && spin->frame) || (combo && combo->frame))
            drawEdge(painter, option, typed ? bool(option->state & State_HasFocus) : showsKeyboardFocus(option));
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
