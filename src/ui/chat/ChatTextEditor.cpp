/*
 * Sets up a transparent plain-text editor and turns keys, focus and size changes into calls to
 * three optional callbacks. Each callback may be unset, so it is checked before its call. Height
 * reports come from text, layout and widget size changes alike, so the receiver can get the same
 * value several times in a row.
 */
#include "chat/ChatTextEditor.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QTextDocument>
#include <algorithm>

#include "chat/ChatTextStyles.h"

ChatTextEditor::ChatTextEditor(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Tab leaves the field instead of entering a tab character.
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setFont(ChatTextStyles::body(this));
    applyAccent();
    connect(this, &QTextEdit::textChanged, this, &ChatTextEditor::reportHeight);
    // Rewrapping can change the height while the text stays the same, so the layout's size is
    // followed as well.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF&) { reportHeight(); });
}

double ChatTextEditor::contentHeight() const
{
    // Adds the 3 points above and the 3 below: a document 60 high gives 66 and is raised to 76,
    // one of 90 gives 96, and one of 120 gives 126 and is cut to 110.
    const double used = document()->size().height() + 2 * verticalInset;
    return std::clamp(used, minimumHeight, maximumHeight);
}

void ChatTextEditor::reportHeight()
{
    if (onContentHeightChange)
        onContentHeightChange(contentHeight());
}

void ChatTextEditor::applyAccent()
{
    // Qt draws the insertion point in the text colour; the selection takes the accent at alpha 0.3.
    QColor selection = ChatTextStyles::accent(this);
    selection.setAlphaF(0.3f);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Highlight, selection);
    // Selected text keeps its normal colour, as the highlight behind it is only a faint tint.
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    setPalette(pal);
}

void ChatTextEditor::keyPressEvent(QKeyEvent* event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool breaksLine = event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier);
    if (returnKey && !breaksLine) {
        if (onSend)
            onSend();
        // The key is used up even when no callback is set, so a plain Return never adds a line
        // break.
        event->accept();
        return;
    }
    if (returnKey) {
        // A plain line break, not the editor's soft line separator, so the sent text holds "\n".
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ChatTextEditor::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    if (onFocusChange)
        onFocusChange(true);
}

void ChatTextEditor::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (onFocusChange)
        onFocusChange(false);
}

void ChatTextEditor::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    reportHeight();
}
