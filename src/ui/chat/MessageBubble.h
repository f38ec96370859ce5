#pragma once

#include <QTimer>
#include <QWidget>

#include "models/ChatMessage.h"

class BubbleText;
class Clock;
class LocaleFormatting;
class QLabel;
class QTextDocument;

// One row of the transcript: the user's messages right-aligned in a tinted bubble, the companion's (and system)
// messages left-aligned as plain text, each over a line with the time and, when a screenshot went with it, a
// camera mark. The text is always shown verbatim: nothing in it is read as markup, links or images.
// The streaming reply's row ends in a cursor that blinks on a 0.5 s timeline.
class MessageBubble : public QWidget
{
    Q_OBJECT

public:
    static constexpr int blinkIntervalMs = 500;
    // The cursor after a streaming reply's text: a space and U+258C LEFT HALF BLOCK.
    static const QString cursorText;

    // formatting and clock may be null: the user's locale and the system clock.
    MessageBubble(const ChatMessage& message, bool isStreaming, const LocaleFormatting* formatting = nullptr,
                  const Clock* clock = nullptr, bool reduceMotion = false, QWidget* parent = nullptr);
    ~MessageBubble() override;

    const ChatMessage& message() const { return m_message; }
    bool isStreaming() const { return m_isStreaming; }
    bool isUser() const { return m_message.role == ChatMessage::Role::user; }

    // The streaming row only: shows a new preview. Text that extends the shown text is appended, so a token
    // costs work for the token and the last paragraph, not for the whole reply.
    void setStreamingText(const QString& text);

    // The message text as shown, without the cursor.
    QString shownText() const;
    QTextDocument* document() const;
    QLabel* timeLabel() const { return m_time; }
    bool showsCameraMark() const;

    // The blink: whether the cursor is drawn at a moment of the wall clock (the fraction of its second below 0.55).
    static bool cursorVisibleAt(const QDateTime& at);
    void evaluateBlink();
    bool cursorShown() const { return m_cursorShown; }
    bool blinks() const { return m_blink.isActive(); }

    // Colours as drawn now, for the appearance and accent the bubble is shown with.
    QColor bubbleColor() const;
    QColor cursorColor() const;

private:
    ChatMessage m_message;
    bool m_isStreaming;
    const Clock* m_clock;
    bool m_reduceMotion;
    bool m_cursorShown = false;
    BubbleText* m_text = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_camera = nullptr;
    QLabel* m_time = nullptr;
    QTimer m_blink;
};
