#include "chat/MessageBubble.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "chat/ChatTextStyles.h"
#include "coordinator/SystemLocaleFormatting.h"
#include "theme/Theme.h"
#include "util/Clock.h"

const QString MessageBubble::cursorText = QStringLiteral(" \u258C");

// The selectable text of a bubble. A read-only text view fed only through plain-text calls, so no markup, link or
// image in a message is ever interpreted; sized to its content so the transcript scrolls, not the bubble.
class BubbleText : public QTextEdit
{
public:
    explicit BubbleText(QWidget* parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        setAcceptRichText(false);
        setUndoRedoEnabled(false);
        // Selectable and copyable by mouse; no caret, and Tab passes it by, so typing never lands in a bubble.
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        QPalette pal = palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        setPalette(pal);
        document()->setDocumentMargin(0);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        // Only a new height needs the rows below to move; one layout request per event-loop turn at most.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this](const QSizeF& size) {
                    if (std::ceil(size.height()) != m_lastHeight) {
                        m_lastHeight = std::ceil(size.height());
                        updateGeometry();
                    }
                });
    }

    void setWholeText(const QString& text, bool withCursor)
    {
        m_text = text;
        m_withCursor = withCursor;
        m_breaks.clear();
        document()->clear();
        QTextCursor cursor(document());
        cursor.insertText(text, QTextCharFormat());
        if (withCursor) {
            QTextCharFormat hidden;
            hidden.setForeground(Qt::transparent);
            cursor.insertText(MessageBubble::cursorText, hidden);
        }
        m_naturalWidth = 0;
        m_lastLineWidth = 0;
        addNaturalWidth(text);
        updateGeometry();
    }

    // Appends when the new text extends the old; otherwise replaces only the part after the common start.
    void setStreamingText(const QString& text)
    {
        if (text == m_text)
            return;
        qsizetype common = 0;
        if (text.startsWith(m_text)) {
            common = m_text.size();
        } else {
            const qsizetype limit = std::min(text.size(), m_text.size());
            while (common < limit && text.at(common) == m_text.at(common))
                ++common;
        }
        if (common < m_text.size() && !m_breaks.isEmpty()) {
            // A cut of the preview (a control block begins): rare, so the whole text is laid out again.
            setWholeText(text, m_withCursor);
            return;
        }
        QTextCursor cursor(document());
        if (common < m_text.size()) {
            cursor.setPosition(int(common));
            cursor.setPosition(int(m_text.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            // Widths only shrink here; keep the measured maximum, it settles at the next layout.
        } else {
            cursor.setPosition(int(common + m_breaks.size()));
        }
        const QString tail = text.mid(common);
        cursor.insertText(tail, QTextCharFormat());
        // Our own copy, grown by the tail: holding the service's string would make its next append copy it whole.
        m_text.truncate(common);
        m_text.append(tail);
        addNaturalWidth(tail);
        breakWrappedLines();
    }

    const QString& text() const { return m_text; }

    // Texts up to this many characters are measured exactly at any width.
    static constexpr int probeLimit = 2000;

    void setCursorShown(bool shown)
    {
        m_cursorShown = shown;
        viewport()->update(cursorRect(cursorPosition()).adjusted(-2, -2, 40, 2));
    }

    QSize sizeHint() const override
    {
        // The height at the current width; the layouts ask heightForWidth for the width they settle on.
        return {int(std::ceil(m_naturalWidth)) + 2, int(std::ceil(document()->size().height()))};
    }
    QSize minimumSizeHint() const override { return {20, fontMetrics().height()}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        if (document()->textWidth() == width)
            return int(std::ceil(document()->size().height()));
        // Another width is measured on a copy: the shown text keeps its layout until the widget really resizes.
        if (m_probeWidth == width && m_probeRevision == document()->revision())
            return m_probeHeight;
        // Layouts probe widths they never use; a long text is estimated from its current layout instead of being
        // laid out again at every token. A real resize re-wraps it and reports the exact height.
        const double current = document()->textWidth();
        if (document()->characterCount() > probeLimit && current > 0 && width > 0) {
            const double height = document()->size().height();
            const double line = fontMetrics().lineSpacing();
            return int(std::ceil(std::max(line, height * current / width)));
        }
        std::unique_ptr<QTextDocument> copy(document()->clone());
        copy->setDefaultFont(document()->defaultFont());
        copy->setDefaultTextOption(document()->defaultTextOption());
        copy->setDocumentMargin(document()->documentMargin());
        copy->setTextWidth(width);
        m_probeWidth = width;
        m_probeRevision = document()->revision();
        m_probeHeight = int(std::ceil(copy->size().height()));
        return m_probeHeight;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QTextEdit::resizeEvent(event);
        // The blocks ended where the lines wrapped at the old width: at another width they would end lines early.
        if (!m_breaks.isEmpty() && document()->textWidth() != m_breaksWidth)
            setWholeText(m_text, m_withCursor);
    }

    QMimeData* createMimeDataFromSelection() const override
    {
        if (m_breaks.isEmpty())
            return QTextEdit::createMimeDataFromSelection();
        // The text as it is, without the ends of the blocks that only stand for a wrap.
        const QTextCursor selection = textCursor();
        QString text = selection.selectedText();
        for (qsizetype i = m_breaks.size() - 1; i >= 0; --i) {
            const qsizetype separator = m_breaks.at(i) + i;
            if (separator >= selection.selectionStart() && separator < selection.selectionEnd())
                text.remove(separator - selection.selectionStart(), 1);
        }
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n')).replace(QChar::LineSeparator, QLatin1Char('\n'));
        auto* data = new QMimeData();
        data->setText(text);
        return data;
    }

    void paintEvent(QPaintEvent* event) override
    {
        QTextEdit::paintEvent(event);
        if (!m_withCursor || !m_cursorShown)
            return;
        // The cursor glyph stays in the text, transparent, so a blink never re-lays out the text: it is drawn over.
        const QRect at = cursorRect(cursorPosition());
        QPainter painter(viewport());
        painter.setPen(ChatTextStyles::accent(this));
        painter.setFont(font());
        painter.drawText(QPointF(at.left(), at.top() + fontMetrics().ascent()), QStringLiteral("\u258C"));
    }

private:
    // Where the visible cursor glyph starts: after the text and the space.
    int cursorPosition() const { return int(m_text.size() + m_breaks.size()) + 1; }

    // A block is laid out whole at every change of its text, so a long streaming paragraph would cost more with every
    // token. Its lines that have wrapped for good go into a block of their own, ended exactly where the line wrapped:
    // it looks the same, and the block that grows stays a few lines long.
    void breakWrappedLines()
    {
        constexpr int liveLines = 3;
        constexpr int breakEvery = 12;
        const QTextBlock last = document()->lastBlock();
        const QTextLayout* layout = last.layout();
        if (!m_withCursor || document()->textWidth() <= 0 || !layout || layout->lineCount() < breakEvery)
            return;
        const int at = last.position() + layout->lineAt(layout->lineCount() - liveLines).textStart();
        const qsizetype textAt = at - m_breaks.size();
        if (textAt <= 0 || textAt >= m_text.size())
            return;
        QTextCursor cursor(document());
        cursor.setPosition(at);
        cursor.insertBlock();
        m_breaks.append(textAt);
        m_breaksWidth = document()->textWidth();
    }

    QRect cursorRect(int position) const
    {
        QTextCursor cursor(document());
        cursor.setPosition(std::min(position, document()->characterCount() - 1));
        return QTextEdit::cursorRect(cursor);
    }

    void addNaturalWidth(const QString& piece)
    {
        // Capped: past any panel's width the exact figure no longer matters.
        constexpr double cap = 4000;
        const QFontMetricsF metrics(font());
        const QStringList lines = piece.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                m_lastLineWidth = 0;
            if (m_lastLineWidth < cap)
                m_lastLineWidth += metrics.horizontalAdvance(lines.at(i));
            m_naturalWidth = std::max(m_naturalWidth, std::min(m_lastLineWidth, cap));
        }
        if (m_withCursor)
            m_naturalWidth =
                std::max(m_naturalWidth, m_lastLineWidth + metrics.horizontalAdvance(MessageBubble::cursorText));
    }

    QString m_text;
    // Where blocks were ended at a wrap of the streaming text (positions in m_text), and the width they wrapped at.
    QList<qsizetype> m_breaks;
    double m_breaksWidth = -1;
    bool m_withCursor = false;
    bool m_cursorShown = false;
    double m_naturalWidth = 0;
    double m_lastLineWidth = 0;
    double m_lastHeight = -1;
    mutable int m_probeWidth = -1;
    mutable int m_probeRevision = -1;
    mutable int m_probeHeight = 0;
};

namespace {

// The user bubble's tint, painted at drawing time so an accent or appearance switch needs only a repaint.
class BubbleBody : public QWidget
{
public:
    BubbleBody(bool tinted, QWidget* parent) : QWidget(parent), m_tinted(tinted)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QColor color() const
    {
        if (!m_tinted)
            return Qt::transparent;
        return ZezerEzudu::userBubble(Theme::accentOf(this)).resolve(Theme::appearanceOf(this));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_tinted)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color());
        painter.drawRoundedRect(QRectF(rect()), ZezerEzudu::bubbleRadius, ZezerEzudu::bubbleRadius);
    }

private:
    bool m_tinted;
};

// A small camera pictogram in the secondary colour.
class CameraMark : public QWidget
{
public:
    explicit CameraMark(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(12, 10);
        setAccessibleName(QStringLiteral("Screenshot"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ChatTextStyles::secondary(this));
        painter.drawRoundedRect(QRectF(0, 2, 12, 8), 2, 2);
        painter.drawRect(QRectF(4, 0.5, 4, 2));
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawEllipse(QPointF(6, 6), 2, 2);
    }
};

} // namespace

MessageBubble::MessageBubble(const ChatMessage& message, bool isStreaming, const LocaleFormatting* formatting,
                             const Clock* clock, bool reduceMotion, QWidget* parent)
    : QWidget(parent), m_message(message), m_isStreaming(isStreaming), m_clock(clock ? clock : &Clock::system()),
      m_reduceMotion(reduceMotion)
{
    const bool user = isUser();
    setAccessibleName(user ? QStringLiteral("You said") : QStringLiteral("Tobbin said"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    const Qt::Alignment side = user ? Qt::AlignRight : Qt::AlignLeft;

    m_body = new BubbleBody(user, this);
    auto* bodyLayout = new QVBoxLayout(m_body);
    if (user)
        bodyLayout->setContentsMargins(12, 8, 12, 8);
    else
        bodyLayout->setContentsMargins(0, 2, 0, 2);
    m_text = new BubbleText(m_body);
    m_text->setWholeText(message.text, isStreaming);
    bodyLayout->addWidget(m_text);
    column->addWidget(m_body, 0, side);

    auto* meta = new QHBoxLayout();
    meta->setSpacing(4);
    if (message.hadImage) {
        m_camera = new CameraMark(this);
        meta->addWidget(m_camera, 0, Qt::AlignVCenter);
    }
    const LocaleFormatting* format = formatting;
    SystemLocaleFormatting system;
    if (!format)
        format = &system;
    m_time = new QLabel(this);
    m_time->setTextFormat(Qt::PlainText);
    m_time->setText(format->time(message.timestamp));
    m_time->setFont(ChatTextStyles::caption2(this));
    // By role: the panel's theme may change while the message is shown.
    Theme::makeSecondary(m_time);
    meta->addWidget(m_time, 0, Qt::AlignVCenter);
    column->addLayout(meta);
    column->setAlignment(meta, side);
    // Top-aligned by a stretch, not by alignment: an aligned layout would keep its one-line height hint.
    column->addStretch(1);

    // The other side keeps at least 64 points free; the bubble grows with its text up to that.
    auto* gap = new QSpacerItem(64, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    if (user) {
        row->addSpacerItem(gap);
        row->addLayout(column);
    } else {
        row->addLayout(column);
        row->addSpacerItem(gap);
    }

    if (isStreaming) {
        if (m_reduceMotion) {
            m_cursorShown = true;
            m_text->setCursorShown(true);
        } else {
            m_blink.setInterval(blinkIntervalMs);
            connect(&m_blink, &QTimer::timeout, this, &MessageBubble::evaluateBlink);
            m_blink.start();
            m_cursorShown = cursorVisibleAt(m_clock->now());
            m_text->setCursorShown(m_cursorShown);
        }
    }
}

MessageBubble::~MessageBubble() = default;

void MessageBubble::setStreamingText(const QString& text)
{
    if (!m_isStreaming)
        return;
    m_text->setStreamingText(text);
}

QString MessageBubble::shownText() const
{
    return m_text->text();
}

QTextDocument* MessageBubble::document() const
{
    return m_text->document();
}

bool MessageBubble::showsCameraMark() const
{
    return m_camera != nullptr;
}

bool MessageBubble::cursorVisibleAt(const QDateTime& at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    const qint64 fraction = ((ms % 1000) + 1000) % 1000;
    return fraction < 550;
}

void MessageBubble::evaluateBlink()
{
    const bool shown = m_reduceMotion || cursorVisibleAt(m_clock->now());
    if (shown == m_cursorShown)
        return;
    m_cursorShown = shown;
    m_text->setCursorShown(shown);
}

QColor MessageBubble::bubbleColor() const
{
    return static_cast<BubbleBody*>(m_body)->color();
}

QColor MessageBubble::cursorColor() const
{
    return ChatTextStyles::accent(this);
}
