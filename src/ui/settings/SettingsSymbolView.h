#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

// A drawn stand-in for the system symbols of the settings window, in a colour resolved each time it is drawn (the
// accent follows the settings without rebuilding anything). Names it does not know are handed to the chat panel's
// drawings, and draw a dot when those do not know them either.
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

    static void paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ColorOf m_color;
};
