#pragma once

#include <QWidget>

class AppCoordinator;
class ChatService;
class ChatTextEditor;
class QLabel;
class QToolButton;

// The chat panel's input row: a plain-text field growing with its content from 76 to 110 points that sends on
// Return, with a placeholder while empty, a Return hint while no reply streams, and a stop button while one does.
class ChatInputView : public QWidget
{
    Q_OBJECT

public:
    ChatInputView(AppCoordinator* coordinator, int focusTrigger, QWidget* parent = nullptr);
    ~ChatInputView() override;
    // A new value moves the keyboard focus into the editor (on the next turn of the event loop).
    void setFocusTrigger(int trigger);
    // Moves the keyboard focus into the editor now, when its window is shown.
    void focusEditor();

    // Sends the field's trimmed text unless a reply streams or nothing but white space is there.
    void send();

    QString input() const;
    double contentHeight() const { return m_contentHeight; }
    bool hasEditorFocus() const { return m_hasFocus; }
    // The field's edge as drawn now: the accent with focus, else the outline of every control, both toned to read.
    QColor borderColor() const;

    ChatTextEditor* editor() const { return m_editor; }
    QLabel* placeholder() const { return m_placeholder; }
    QLabel* returnHint() const { return m_returnHint; }
    QToolButton* stopButton() const { return m_stop; }
    // The colour the stop symbol is drawn in now.
    QColor stopIconColor() const { return m_stopIconColor; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // Draws the stop symbol in the secondary colour of the palette the view has now.
    void syncStopIcon();
    void syncStreaming();
    void syncPlaceholder();
    void setContentHeight(double height);

    ChatService* m_chat;
    ChatTextEditor* m_editor = nullptr;
    QWidget* m_field = nullptr;
    QLabel* m_placeholder = nullptr;
    QLabel* m_returnHint = nullptr;
    QToolButton* m_stop = nullptr;
    QColor m_stopIconColor;
    double m_contentHeight = 76;
    bool m_hasFocus = false;
    int m_lastFocusTrigger = -1;
};
