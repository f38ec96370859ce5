#pragma once

#include <QWidget>

class AppCoordinator;
class ChatOverlayModel;

// The transcript pane of the chat panel. (Placeholder until the transcript lands.)
class ChatView : public QWidget
{
    Q_OBJECT

public:
    ChatView(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);
};
