#include "chat/ChatView.h"

ChatView::ChatView(AppCoordinator*, ChatOverlayModel*, QWidget* parent) : QWidget(parent) {}
