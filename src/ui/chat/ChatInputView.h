#pragma once

#include <QWidget>

class AppCoordinator;

// The chat panel's input row. (Placeholder until the input lands.)
class ChatInputView : public QWidget
{
    Q_OBJECT

public:
    ChatInputView(AppCoordinator* coordinator, int focusTrigger, QWidget* parent = nullptr);
    // A new value moves the keyboard focus into the editor.
    void setFocusTrigger(int trigger);

private:
    int m_focusTrigger = 0;
};
