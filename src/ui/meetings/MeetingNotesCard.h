#pragma once

#include <QWidget>
#include <functional>

#include "meetings/MeetingRecord.h"

// The transcript's card for a meeting whose notes were just finished. (Placeholder.)
class MeetingNotesCard : public QWidget
{
    Q_OBJECT

public:
    MeetingNotesCard(const MeetingRecord& record, std::function<void()> onView, std::function<void()> onDismiss,
                     QWidget* parent = nullptr);
};
