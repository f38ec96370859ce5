#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

// A drawn stand-in for one of the few system symbols the chat panel shows ("video", "record.circle", "doc.text",
// "doc.text.magnifyingglass", "xmark", and the proposal card's "checklist", "calendar.badge.plus", "bell.badge",
// "gearshape", "trash", and the meme editor's "exclamationmark.triangle"), in a colour resolved each time it is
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

    // Draws `symbol` centred in `box`; an unknown name draws nothing.
    static void paint(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QSize m_size;
    ColorOf m_color;
};
