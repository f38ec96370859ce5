#pragma once

#include <QProxyStyle>

// The desktop's widget style with the edges and states the theme's palettes need to read: the outlines of fields,
// multi-line editors, framed lists, combo and spin boxes, buttons, check boxes and radio buttons, a focus ring that
// stands off both the control and what surrounds it, scroll bar handles that stand off their track, and a checked
// button filled in the highlight colour. Every colour comes from the palette the control is drawn with.
class ThemeStyle : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    // Sets it as the application's style over the one in use, once.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
