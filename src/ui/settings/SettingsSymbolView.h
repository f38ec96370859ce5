#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

// A drawn stand-in for the system symbols of the settings window and the setup assistant, in a colour resolved each
// time it is drawn (the accent and the theme follow without rebuilding anything). A few names are handed to the chat
// panel's drawings; a name neither knows draws a dot.
class SettingsSymbolView : public QWidget
{
    Q_OBJECT

public:
    using ColorOf = std::function<QColor(const QWidget*)>;

    SettingsSymbolView(QString symbol, int side, ColorOf color, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setColor(ColorOf color);
    QColor color() const { return m_color(this); }

    // Draws `symbol` centred in `box`; false when it has no drawing of its own and the dot stood in for it.
    static bool paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color);
    static bool hasDrawing(const QString& symbol);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ColorOf m_color;
};
