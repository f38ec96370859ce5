#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

// A drawn stand-in for one of the few system symbols the chat panel shows ("video", "record.circle", "doc.text",
// "doc.text.magnifyingglass", "xmark", and the proposal card's "checklist", "calendar.badge.plus", "bell.badge",
// "gearshape", "trash", the meme editor's "exclamationmark.triangle", the banners' "info.circle.fill" and
// "exclamationmark.triangle.fill", and the stop button's "stop.circle.fill"), in a colour resolved each time it is
// drawn.
class NotesSymbolView : public QWidget
{
    Q_OBJECT

public:
    using ColorOf = std::function<QColor(const QWidget*)>;

    NotesSymbolView(QString symbol, QSize size, ColorOf color, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    QColor color() const { return m_color(this); }
    QSize sizeHint() const override { return m_size; }

    // `symbol` drawn into an icon of `side` points at the widget's pixel ratio: drawn rather than loaded from a file,
    // which would load every image-format plugin.
    static QIcon icon(const QString& symbol, int side, const QColor& color, const QWidget* widget);
    // Draws `symbol` centred in `box`; an unknown name draws nothing.
    static void paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QSize m_size;
    ColorOf m_color;
};
