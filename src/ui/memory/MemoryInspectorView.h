#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <optional>

#include <QCoroTask>

#include "blocks/ConfirmationDialog.h"
#include "meetings/MeetingRecord.h"
#include "meetings/MeetingNotesSheet.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemorySheets.h"
#include "memory/PeriodDetailView.h"
#include "memory/ReferenceSectionView.h"
#include "memory/DatedObservation.h"
#include "memory/MemoryNote.h"
#include "coordinator/CoordinatorState.h"
#include "memory/MemoryRowMemo.h"
#include "memory/PeriodSummary.h"

class AppCoordinator;
class MemoryListView;
class QLabel;
class QPushButton;
class RozudUruzoDozaru;
class FilePanels;

// The technical view of memory: every record with its bookkeeping, over the coordinator's published state, with
// export, erasure and the session rollover. It keeps no copy of memory and changes it only through the
// coordinator's commands.
class MemoryInspectorView : public QDialog
{
    Q_OBJECT

public:
    enum Action
    {
        newSessionAction = 1,
        confirmAction,
        rejectAction,
        deletePatternAction,
        correctAction,
        deleteNoteAction,
        deleteObservationAction
    };

    // Without panels, the desktop's file dialogs.
    explicit MemoryInspectorView(AppCoordinator& coordinator, std::shared_ptr<FilePanels> panels = nullptr,
                                 QWidget* parent = nullptr);
    ~MemoryInspectorView() override;

    // Opens a new inspector over `parent` (a sheet of the settings window), deleted when it closes.
    static MemoryInspectorView* present(AppCoordinator& coordinator, QWidget* parent = nullptr,
                                        std::shared_ptr<FilePanels> panels = nullptr);

    // "Resident memory ≈ <estimate> tokens (soft 6000, cap 10000 — …)".
    static QString sizeLine(int estimate);

    MemoryListView* list() const { return m_list; }
    QLabel* sizeLabel() const { return m_size; }
    QLabel* exportErrorLabel() const { return m_exportError; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* deleteAllButton() const { return m_deleteAll; }
    RozudUruzoDozaru* closeButton() const { return m_close; }

    // The view state: each sheet is open exactly while its field is set.
    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    const std::optional<MemoryNote>& correctingNote() const { return m_correction.note(); }
    const QString& correctionText() const { return m_correction.text(); }
    const std::optional<QString>& selectedSectionPath() const { return m_section.state(); }
    const std::optional<PeriodSummary>& selectedPeriod() const { return m_period.state(); }
    const std::optional<MeetingRecord>& selectedMeeting() const { return m_meeting.state(); }
    ConfirmationDialog* deleteConfirmation() const { return m_confirmation; }
    CorrectNoteSheet* correctionSheet() const { return m_correction.sheet(); }
    ReferenceSectionView* sectionSheet() const { return m_section.sheet(); }
    PeriodDetailView* periodSheet() const { return m_period.sheet(); }
    MeetingNotesSheet* meetingSheet() const { return m_meeting.sheet(); }

    void rebuild();
    // "Export…"; ends when the file is written, the panel cancelled or the write failed.
    QCoro::Task<void> exportMemory();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buttonClicked(const QModelIndex& index, int action);
    void rowClicked(const QModelIndex& index);
    void askToDeleteAll();
    void saveCorrection();

    AppCoordinator& m_coordinator;
    std::shared_ptr<FilePanels> m_panels;
    MemoryListView* m_list;
    QLabel* m_size;
    QLabel* m_exportError;
    QPushButton* m_export;
    QPushButton* m_deleteAll;
    RozudUruzoDozaru* m_close;
    bool m_refreshedOnShow = false;

    bool m_showDeleteConfirm = false;
    QPointer<ConfirmationDialog> m_confirmation;
    NoteCorrection m_correction;
    MemorySheets::Slot<QString, ReferenceSectionView> m_section;
    MemorySheets::Slot<PeriodSummary, PeriodDetailView> m_period;
    MemorySheets::Slot<MeetingRecord, MeetingNotesSheet> m_meeting;

    MemoryInputs<decltype(CoordinatorState::memoryTokenEstimate), decltype(CoordinatorState::activeDailySession),
                 decltype(CoordinatorState::previousDailySession), decltype(CoordinatorState::memoryNotes),
                 decltype(CoordinatorState::memoryPatterns), decltype(CoordinatorState::meetingRecords),
                 decltype(CoordinatorState::tocEntries), decltype(CoordinatorState::recentObservations),
                 decltype(CoordinatorState::dailySummaries), decltype(CoordinatorState::weeklySummaries),
                 decltype(CoordinatorState::proposedSections)>
        m_inputs;
    MemoryRowMemo<MemoryNote> m_noteRows;
    MemoryRowMemo<DatedObservation> m_observationRows;
    MemoryRowMemo<MeetingRecord> m_meetingRows;
};
