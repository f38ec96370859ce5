#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

// The assistant's drawn symbols (the filled check mark, the viewfinder, the keyboard); every other name is drawn as
// the settings window draws it. The colour is resolved each time it is drawn, so it follows the theme and accent.
class SetupSymbolView : public QWidget
{
    Q_OBJECT

public:
    using ColorOf = std::function<QColor(const QWidget*)>;

    SetupSymbolView(QString symbol, int side, ColorOf color, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol, ColorOf color);
    QColor color() const { return m_color(this); }

    static void paint(QPainter& painter, const QString& symbol, const QRectF& area, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    ColorOf m_color;
};
