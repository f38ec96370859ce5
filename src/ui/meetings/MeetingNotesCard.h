#pragma once

#include <QWidget>
#include <functional>

#include "meetings/MeetingRecord.h"

class NotesSymbolView;
class QAbstractButton;
class QLabel;

// The transcript's card for a meeting whose notes were just finished: its title and start time, "View notes" and a
// dismiss button.
class MeetingNotesCard : public QWidget
{
    Q_OBJECT

public:
    MeetingNotesCard(const MeetingRecord& record, std::function<void()> onView, std::function<void()> onDismiss,
                     QWidget* parent = nullptr);

    const MeetingRecord& record() const { return m_record; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* timeLabel() const { return m_time; }
    NotesSymbolView* icon() const { return m_icon; }
    QAbstractButton* viewButton() const { return m_view; }
    QAbstractButton* dismissButton() const { return m_dismiss; }

private:
    MeetingRecord m_record;
    NotesSymbolView* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_time = nullptr;
    QAbstractButton* m_view = nullptr;
    QAbstractButton* m_dismiss = nullptr;
};
