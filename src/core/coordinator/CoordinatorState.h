#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

#include "chat/RuleProposal.h"
#include "checkins/AccountabilityRule.h"
#include "checkins/ActivitySession.h"
#include "checkins/InterventionRecord.h"
#include "coordinator/DiagnosticsInfo.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/CanvasSyncState.h"
#include "integrations/SyncState.h"
#include "meetings/CaptureTarget.h"
#include "meetings/NoteTakerState.h"
#include "meetings/MeetingRecord.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/MemoryNote.h"
#include "memory/PatternNote.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSection.h"
#include "memory/TOCEntry.h"
#include "memory/TemporaryContext.h"
#include "models/AppSettings.h"
#include "models/PermissionState.h"

// The coordinator's published state: what the screens show, copied out of the stores. Only the coordinator (its
// refresh and its commands) writes it. Screens read the members and repaint on `changed`; the settings snapshot
// also has a change stream of its own.
class CoordinatorState : public QObject
{
    Q_OBJECT

public:
    explicit CoordinatorState(QObject* parent = nullptr);

    AppSettings settingsSnapshot;
    std::optional<ActivitySession> currentSession;
    QList<ActivitySession> recentSessions;
    QList<AccountabilityRule> ruleList;
    QList<RuleProposal> pendingProposals;
    QList<InterventionRecord> recentInterventions;
    QList<TemporaryContext> activeContexts;
    QList<MemoryNote> memoryNotes;
    QList<PatternNote> memoryPatterns;
    int memoryTokenEstimate = 0;
    bool isPaused = false;
    bool screenCaptureGranted = false;
    bool accessibilityGranted = false;
    DiagnosticsInfo diagnostics;
    std::optional<DailySession> activeDailySession;
    std::optional<DailySession> previousDailySession;
    QList<TOCEntry> tocEntries;
    QList<ReferenceSectionMeta> proposedSections;
    QList<DatedObservation> recentObservations;
    QList<PeriodSummary> dailySummaries;
    QList<PeriodSummary> weeklySummaries;
    CanvasSyncState canvasStatus;
    CalendarSyncState calendarStatus;
    SyncState cloudSyncStatus;
    PermissionState calendarPermission = PermissionState::notRequested;
    PermissionState remindersPermission = PermissionState::notRequested;
    QString memeLibrarySummary;
    NoteTakerProgress notesProgress;
    // The note taker still holds a capture: recording, or failed and waiting for the user to finish the meeting.
    bool notesCapturing = false;
    bool notesBackendAvailable = false;
    std::optional<MeetingRecord> completedMeeting;
    // Why the meeting the last stop finished has no notes; set by a stop that finished it failed, cleared by the next.
    std::optional<QString> failedMeetingReason;
    QList<MeetingRecord> meetingRecords;
    std::map<CaptureTarget, bool> meetingTargetAvailability;
    // The targets whose windows all belong to an excluded application, with that application's name.
    std::map<CaptureTarget, QString> meetingTargetExcludedApps;

    // Assigns the settings snapshot and announces it on its own stream.
    void setSettingsSnapshot(const AppSettings& settings);
    // Tells the screens that published values changed.
    void announce();

Q_SIGNALS:
    void changed();
    void settingsSnapshotChanged(const AppSettings& settings);
};
