#pragma once

#include <QDialog>

#include "meetings/MeetingRecord.h"

// One meeting's notes in a modal sheet with a close button. (Placeholder.)
class MeetingNotesSheet : public QDialog
{
    Q_OBJECT

public:
    explicit MeetingNotesSheet(const MeetingRecord& record, QWidget* parent = nullptr);
};
