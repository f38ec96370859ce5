#include "chat/MeetingNotesControls.h"

MeetingNotesButton::MeetingNotesButton(AppCoordinator*, ChatOverlayModel*, QWidget* parent) : QWidget(parent) {}

MeetingNotesStatusStrip::MeetingNotesStatusStrip(AppCoordinator*, ChatOverlayModel*, QWidget* parent) : QWidget(parent)
{
}
