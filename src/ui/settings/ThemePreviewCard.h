/*
 * Declares a widget whose geometry is worked out from a width at every size query and every paint,
 * so the appearance is the one thing it stores.
 */
#pragma once

#include <QWidget>

#include "theme/Theme.h"

// A miniature of the chat drawn entirely in the given appearance, whatever the window's own.
class ThemePreviewCard : public QWidget
{
    Q_OBJECT

public:
    static const QString title;
    static const QString body;
    static const QString bubble;

    explicit ThemePreviewCard(Appearance previewScheme, QWidget* parent = nullptr);

    Appearance previewScheme() const { return m_scheme; }
    void setPreviewScheme(Appearance scheme);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout
    {
        QRectF title;
        QRectF body;
        QRectF bubble;
        // The bubble less its padding on each side.
        QRectF bubbleText;
        QRectF symbols;
        // The whole card with its insets, rounded up to a full pixel.
        int height = 0;
    };
    Layout layoutFor(int width) const;
    QFont titleFont() const;
    QFont calloutFont() const;

    Appearance m_scheme;
};
