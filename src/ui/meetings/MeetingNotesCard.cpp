#include "meetings/MeetingNotesCard.h"

MeetingNotesCard::MeetingNotesCard(const MeetingRecord&, std::function<void()>, std::function<void()>, QWidget* parent)
    : QWidget(parent)
{
}
