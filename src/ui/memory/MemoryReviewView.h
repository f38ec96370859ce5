#pragma once

#include <QDialog>
#include <QPointer>

#include <optional>

#include "meetings/MeetingRecord.h"
#include "meetings/MeetingNotesSheet.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemorySheets.h"
#include "memory/PeriodReviewView.h"
#include "memory/ReferenceSectionReviewView.h"
#include "memory/MemoryNote.h"
#include "coordinator/CoordinatorState.h"
#include "memory/MemoryRowMemo.h"
#include "memory/PatternNote.h"
#include "memory/PeriodSummary.h"

class AppCoordinator;
class MemoryListView;
class QPushButton;

// The friendly view of memory: proposed sections to keep or decline, notes by category to correct or forget,
// patterns, meetings, reference sections and earlier days, in one list over the coordinator's published state.
// It keeps no copy of memory and changes it only through the coordinator's commands.
class MemoryReviewView : public QDialog
{
    Q_OBJECT

public:
    enum Action
    {
        keepAction = 1,
        declineAction,
        correctAction,
        forgetNoteAction,
        forgetPatternAction
    };

    explicit MemoryReviewView(AppCoordinator& coordinator, QWidget* parent = nullptr);
    ~MemoryReviewView() override;

    // Opens a new review window over `parent` (a sheet of the settings window), deleted when it closes.
    static MemoryReviewView* present(AppCoordinator& coordinator, QWidget* parent = nullptr);

    MemoryListView* list() const { return m_list; }
    QPushButton* doneButton() const { return m_done; }

    // The view state: each sheet is open exactly while its field is set.
    const std::optional<MemoryNote>& correctingNote() const { return m_correction.note(); }
    const QString& correctionText() const { return m_correction.text(); }
    const std::optional<QString>& selectedSectionPath() const { return m_section.state(); }
    const std::optional<PeriodSummary>& selectedPeriod() const { return m_period.state(); }
    const std::optional<MeetingRecord>& selectedMeeting() const { return m_meeting.state(); }
    CorrectNoteSheet* correctionSheet() const { return m_correction.sheet(); }
    ReferenceSectionReviewView* sectionSheet() const { return m_section.sheet(); }
    PeriodReviewView* periodSheet() const { return m_period.sheet(); }
    MeetingNotesSheet* meetingSheet() const { return m_meeting.sheet(); }

    // Shows the coordinator's current state.
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buttonClicked(const QModelIndex& index, int action);
    void rowClicked(const QModelIndex& index);
    void saveCorrection();

    AppCoordinator& m_coordinator;
    MemoryListView* m_list;
    QPushButton* m_done;
    bool m_refreshedOnShow = false;

    NoteCorrection m_correction;
    MemorySheets::Slot<QString, ReferenceSectionReviewView> m_section;
    MemorySheets::Slot<PeriodSummary, PeriodReviewView> m_period;
    MemorySheets::Slot<MeetingRecord, MeetingNotesSheet> m_meeting;

    MemoryInputs<decltype(CoordinatorState::memoryNotes), decltype(CoordinatorState::memoryPatterns),
                 decltype(CoordinatorState::meetingRecords), decltype(CoordinatorState::tocEntries),
                 decltype(CoordinatorState::dailySummaries), decltype(CoordinatorState::weeklySummaries),
                 decltype(CoordinatorState::proposedSections)>
        m_inputs;
    MemoryRowMemo<MemoryNote> m_noteRows;
    MemoryRowMemo<MeetingRecord> m_meetingRows;
};
