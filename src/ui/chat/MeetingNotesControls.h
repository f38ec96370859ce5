#pragma once

#include <QWidget>

class AppCoordinator;
class ChatOverlayModel;

// The header's meeting-notes button with its source popover and finish dialog. (Placeholder.)
class MeetingNotesButton : public QWidget
{
    Q_OBJECT

public:
    MeetingNotesButton(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);
};

// The strip under the header; empty when there is nothing to report. (Placeholder.)
class MeetingNotesStatusStrip : public QWidget
{
    Q_OBJECT

public:
    MeetingNotesStatusStrip(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);
};
