#include "meetings/MeetingNotesSheet.h"

MeetingNotesSheet::MeetingNotesSheet(const MeetingRecord&, QWidget* parent) : QDialog(parent) {}
