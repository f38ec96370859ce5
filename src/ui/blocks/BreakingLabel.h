#pragma once

#include <QLabel>

// A wrapped text that never widens its row: a word longer than a line (a path, a token, a URL) is broken where the
// line ends, so it wraps within the window instead of pushing the window's content past its edge. text() is the
// text as shown, with a line break wherever a word was broken; wholeText() is the text as given.
class BreakingLabel : public QLabel
{
    Q_OBJECT

public:
    explicit BreakingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void setWholeText(const QString& text);
    const QString& wholeText() const { return m_whole; }

    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    // `text` on lines `width` pixels wide in `font`: a line break inserted wherever a word has to be broken.
    static QString broken(const QString& text, const QFont& font, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the text is laid out in when the label is `width` wide.
    int lineWidth(int width) const;
    void fit();

    QString m_whole;
};
