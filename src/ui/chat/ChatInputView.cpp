#include "chat/ChatInputView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <functional>

#include "chat/ChatService.h"
#include "chat/ChatTextEditor.h"
#include "chat/ChatTextStyles.h"
#include "meetings/NotesSymbolView.h"
#include "coordinator/AppCoordinator.h"
#include "theme/Theme.h"

namespace {

// The field around the editor: the alternate surface in a rounded field with a 1-point edge, and the
// placeholder and Return hint laid over it.
class InputField : public QWidget
{
public:
    InputField(std::function<QColor()> border, QWidget* parent) : QWidget(parent), m_border(std::move(border)) {}

    QLabel* placeholder = nullptr;
    QLabel* returnHint = nullptr;

    void placeOverlays()
    {
        if (placeholder) {
            placeholder->adjustSize();
            placeholder->move(7 + 5, 7 + 3);
        }
        if (returnHint) {
            returnHint->adjustSize();
            returnHint->move(width() - 10 - returnHint->width(), height() - 8 - returnHint->height());
        }
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeOverlays();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        Theme::drawField(&painter, rect(), ZezerEzudu::surfaceAlt().resolve(Theme::appearanceOf(this)), m_border());
    }

private:
    std::function<QColor()> m_border;
};

QLabel* overlayLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The placeholder colour of whatever theme the panel has, then or later, so it stays readable on the field.
    Theme::makeSecondary(label);
    return label;
}

} // namespace

ChatInputView::ChatInputView(AppCoordinator* coordinator, int focusTrigger, QWidget* parent)
    : QWidget(parent), m_chat(&coordinator->chat())
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 12, 10);
    row->setSpacing(8);

    auto* field = new InputField([this] { return borderColor(); }, this);
    m_field = field;
    auto* fieldLayout = new QVBoxLayout(field);
    fieldLayout->setContentsMargins(7, 7, 7, 7);
    m_editor = new ChatTextEditor(field);
    m_editor->setFixedHeight(int(std::lround(m_contentHeight)));
    fieldLayout->addWidget(m_editor);
    m_placeholder = overlayLabel(QStringLiteral("Say something\u2026"), ChatTextStyles::body(this), field);
    m_returnHint = overlayLabel(QStringLiteral("\u23CE"), ChatTextStyles::caption(this), field);
    field->placeholder = m_placeholder;
    field->returnHint = m_returnHint;
    row->addWidget(field, 1, Qt::AlignVCenter);

    m_stop = new QToolButton(this);
    m_stop->setAutoRaise(true);
    syncStopIcon();
    m_stop->setIconSize(QSize(20, 20));
    m_stop->setToolTip(QStringLiteral("Stop generating"));
    m_stop->setAccessibleName(QStringLiteral("Stop generating"));
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    ChatService* chat = m_chat;
    connect(m_stop, &QToolButton::clicked, this, [chat] { chat->cancelStreaming(); });

    m_editor->onSend = [this] { send(); };
    m_editor->onFocusChange = [this](bool focused) {
        m_hasFocus = focused;
        m_field->update();
    };
    m_editor->onContentHeightChange = [this](double height) { setContentHeight(height); };
    connect(m_editor, &QTextEdit::textChanged, this, &ChatInputView::syncPlaceholder);
    connect(m_chat, &ChatService::isStreamingChanged, this, &ChatInputView::syncStreaming);

    syncStreaming();
    syncPlaceholder();
    setFocusTrigger(focusTrigger);
}

ChatInputView::~ChatInputView()
{
    // The editor outlives this part of the object while children are torn down; its focus loss must not call back.
    m_editor->onSend = nullptr;
    m_editor->onFocusChange = nullptr;
    m_editor->onContentHeightChange = nullptr;
}

QString ChatInputView::input() const
{
    return m_editor->toPlainText();
}

QColor ChatInputView::borderColor() const
{
    // Lines that read on the panel and on the field, as every field's edge does.
    if (m_hasFocus)
        return Theme::lineTone(ChatTextStyles::accent(this), palette());
    return Theme::controlBorder(palette());
}

void ChatInputView::syncStopIcon()
{
    const QColor colour = palette().color(QPalette::PlaceholderText);
    if (colour == m_stopIconColor)
        return;
    m_stopIconColor = colour;
    m_stop->setIcon(NotesSymbolView::icon(QStringLiteral("stop.circle.fill"), 20, colour, this));
}

void ChatInputView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The panel's theme comes after the view is made, and may change while it is shown.
    if (event->type() == QEvent::PaletteChange && m_stop)
        syncStopIcon();
}

void ChatInputView::setFocusTrigger(int trigger)
{
    if (trigger == m_lastFocusTrigger)
        return;
    m_lastFocusTrigger = trigger;
    QTimer::singleShot(0, this, &ChatInputView::focusEditor);
}

void ChatInputView::focusEditor()
{
    if (m_editor->window()->isVisible())
        m_editor->setFocus(Qt::OtherFocusReason);
}

void ChatInputView::send()
{
    if (m_chat->isStreaming())
        return;
    const QString text = input().trimmed();
    if (text.isEmpty())
        return;
    m_editor->clear();
    m_chat->submit(text, false);
}

void ChatInputView::syncStreaming()
{
    const bool streaming = m_chat->isStreaming();
    m_stop->setVisible(streaming);
    m_returnHint->setVisible(!streaming);
}

void ChatInputView::syncPlaceholder()
{
    // Exactly empty: a single space already hides it.
    m_placeholder->setVisible(m_editor->document()->isEmpty());
}

void ChatInputView::setContentHeight(double height)
{
    // Relayouts report small changes; only a real one resizes the field, so they never loop.
    if (std::abs(height - m_contentHeight) <= 0.5)
        return;
    m_contentHeight = height;
    m_editor->setFixedHeight(int(std::lround(height)));
}
