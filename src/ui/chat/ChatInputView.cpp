#include "chat/ChatInputView.h"

ChatInputView::ChatInputView(AppCoordinator*, int focusTrigger, QWidget* parent)
    : QWidget(parent), m_focusTrigger(focusTrigger)
{
}

void ChatInputView::setFocusTrigger(int trigger)
{
    m_focusTrigger = trigger;
}
