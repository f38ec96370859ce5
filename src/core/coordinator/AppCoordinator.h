#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QProcessEnvironment>
#include <functional>
#include <memory>
#include <optional>

#include "chat/ChatService.h"
#include "chat/DarorAction.h"
#include "checkins/InterventionOutcome.h"
#include "checkins/InterventionService.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/OneShotScheduler.h"
#include "coordinator/SelfIdentityChange.h"
#include "integrations/CalendarAccessPrompter.h"
#include "meetings/CaptureTarget.h"
#include "memes/ImportResult.h"
#include "memes/MemeEmotion.h"
#include "memes/MemeManifestEntry.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceSection.h"
#include "librarian/NativeMemoryToolExecutor.h"
#include "memes/MemeReaction.h"
#include "memory/MigrationReport.h"
#include "storage/MarketConfig.h"
#include "util/Lifetime.h"

class ActionApplication;
class ActivityTracker;
class AudioEncoding;
class AfterTurnWork;
class CalendarDataProviding;
class CalendarService;
class CanvasService;
class ChatNotes;
class CheckinDelivery;
class ConfirmedWrites;
class Forgetting;
class IntegrationCommands;
class MeetingNotesCommands;
class MemeCommands;
class ProposalDecisions;
class ViewCommands;
class DailySessionStore;
class DiagnosticsBuilder;
class FrontmostAppProviding;
class LibrarianService;
class MeetingCaptureBackend;
class MeetingNotesStore;
class MemePackArchiving;
class NoteTakerService;
class SyncService;
class MemeClassifierService;
class MemeLibrary;
class MemoryStore;
class ModelLanes;
class NativeMemoryRetrieval;
class ObservationStore;
class PeriodSummaryStore;
class PollLoop;
class ProposalManager;
class QNetworkAccessManager;
class ReferenceMemoryStore;
class RuleStore;
class SecretStore;
class SessionRolloverService;
class SettingsStore;
class SituationBuilder;
class SituationalContextStore;
class StatePublisher;
class UsageCounter;

// What the coordinator is built with. The program's factory fills in the platform's services; any left absent are
// unavailable (nothing in front, no capture, no calendar, no secrets). Other absent values select the real default
// (the data folder, the real clock, a QTimer, the process environment, the user's locale).
struct AppCoordinatorOptions
{
    std::optional<QString> directory;
    std::shared_ptr<FrontmostAppProviding> frontmostProvider;
    std::shared_ptr<PermissionProviding> permissions;
    std::shared_ptr<ScreenCapturing> capturer;
    std::shared_ptr<CalendarDataProviding> calendarProvider;
    // How the program's calendar provider asks for access (its factory passes it on); absent: it cannot ask, and
    // access stays as recorded.
    CalendarAccessPrompter calendarAccessPrompter;

    const Clock* clock = nullptr;
    std::shared_ptr<PollScheduler> scheduler;
    // Ends temporary modes and drives the meeting-notes progress loop; absent: QTimer.
    std::shared_ptr<OneShotScheduler> oneShotScheduler;
    // Records meeting windows and encodes their audio.
    std::shared_ptr<MeetingCaptureBackend> meetingCaptureBackend;
    std::shared_ptr<const AudioEncoding> audioEncoding;
    // Writes and unpacks meme packs.
    std::shared_ptr<const MemePackArchiving> memePackArchiver;
    // For each meeting capture target, whether a window could be recorded now; absent: asked of the capture backend.
    std::function<std::map<CaptureTarget, bool>()> meetingTargetAvailability;
    std::optional<QProcessEnvironment> environment;
    std::shared_ptr<SecretStore> secretStore;
    std::shared_ptr<const LocaleFormatting> formatting;
    // The outside provider's endpoint for lanes without a base URL of their own.
    std::optional<QString> defaultProviderBaseURL;
    // The built-in memes folder; absent: the application's resource folder, if any.
    std::optional<std::optional<QString>> bundledMemesDirectory;
};

// Owns every store and service, wires them together and publishes the state the screens show. Every closure it
// hands out holds it weakly and gives a fixed answer once it is gone.
class AppCoordinator : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollIntervalSeconds = 20;

    explicit AppCoordinator(AppCoordinatorOptions options = {}, QObject* parent = nullptr);
    ~AppCoordinator() override;

    // Stores and services.
    SettingsStore& settings() const { return *m_settings; }
    ActivityTracker& activity() const { return *m_activity; }
    RuleStore& rules() const { return *m_rules; }
    ProposalManager& proposals() const { return *m_proposals; }
    SituationalContextStore& situational() const { return *m_situational; }
    MemoryStore& memory() const { return *m_memory; }
    ChatHistoryStore& history() const { return *m_history; }
    UsageCounter& usage() const { return *m_usage; }
    InterventionService& interventions() const { return *m_interventions; }
    LibrarianService& librarian() const { return *m_librarian; }
    MemeLibrary& memeLibrary() const { return *m_memeLibrary; }
    MemeClassifierService& memeClassifier() const { return *m_memeClassifier; }
    CanvasService& canvas() const { return *m_canvas; }
    CalendarService& calendar() const { return *m_calendar; }
    const MarketConfig& marketConfig() const { return m_marketConfig; }
    SyncService& sync() const { return *m_sync; }
    NoteTakerService& noteTaker() const { return *m_noteTaker; }
    MeetingNotesStore& meetings() const { return *m_meetings; }
    PermissionProviding& permissions() const { return *m_permissions; }
    ScreenCapturing* capturer() const { return m_capturer.get(); }
    ChatService& chat() const { return *m_chat; }
    DailySessionStore& sessions() const { return *m_sessions; }
    ObservationStore& observations() const { return *m_observations; }
    PeriodSummaryStore& summaries() const { return *m_summaries; }
    ReferenceMemoryStore& reference() const { return *m_reference; }
    NativeMemoryRetrieval& retrieval() const { return *m_retrieval; }
    NativeMemoryToolExecutor& toolExecutor() const { return *m_toolExecutor; }
    SessionRolloverService& rollover() const { return *m_rollover; }
    const QString& dataDirectory() const { return m_context.dataDirectory; }
    const MigrationReport& migrationReport() const { return m_migrationReport; }
    // The shared context the command collaborators are built over.
    const CoordinatorContext& context() const { return m_context; }
    CoordinatorState& state() const { return *m_state; }
    const ModelLanes& lanes() const { return *m_lanes; }
    int turnsSinceExtraction() const;

    // Set by the app shell.
    std::function<void(const QString&)> onInterventionFired;
    std::function<void(const MemeReaction&)> onMemeReaction;
    std::function<void()> onOpenChatRequested;

    // Schedules the repeating poll (replacing an earlier one) and runs the start-up task without waiting for it.
    void start();
    // The start-up task itself: wiring, legacy chat adoption, daily session, rollover, first poll.
    QCoro::Task<void> startUp();

    // Gives false when skipped because a pass was still running.
    QCoro::Task<bool> pollOnce(QDateTime now);
    QCoro::Task<void> refresh(QDateTime now);
    QCoro::Task<void> afterChatTurn();
    QCoro::Task<void> extractPendingTurns();
    SituationSnapshot buildSituation() const;
    QString activitySummary(const QDateTime& from, const QDateTime& to) const;
    DiagnosticsInfo buildDiagnostics(const QDateTime& now) const;
    QCoro::Task<QString> composeIntervention(AccountabilityRule rule, double duration);
    QCoro::Task<void> recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                std::optional<QString> userResponse);

    // Takes a reply's actions: mascot changes first, then the rest in the model's order; ends with a refresh.
    QCoro::Task<void> apply(QList<DarorAction> actions);
    static QList<DarorAction> orderedForApplication(const QList<DarorAction>& actions);
    QCoro::Task<void> setTemporaryMode(CoachMode mode, int minutes);

    // The proposal card.
    QCoro::Task<void> confirmProposal(QString proposalId);
    QCoro::Task<void> allowAlwaysProposal(QString proposalId);
    QCoro::Task<void> rejectProposal(QString proposalId);
    // A persona or mascot the user picked by hand, noted as the model's changes are.
    void noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName);

    // View commands.
    QCoro::Task<void> setMode(CoachMode mode);
    QCoro::Task<void> pauseObservation(std::optional<QDateTime> until);
    QCoro::Task<void> resumeObservation();
    QCoro::Task<void> updateSettings(std::function<void(AppSettings&)> mutation);
    QCoro::Task<void> saveRule(AccountabilityRule rule);
    QCoro::Task<void> deleteRule(QUuid id);
    QCoro::Task<void> setRuleEnabled(bool enabled, QUuid id);
    QCoro::Task<void> deleteNote(QUuid id);
    QCoro::Task<void> correctNote(QUuid id, QString newText);
    QCoro::Task<void> deleteAllMemory();
    QString exportMemoryText() const;
    QCoro::Task<void> deleteActivityHistory();
    QCoro::Task<void> removeContext(QUuid id);
    QCoro::Task<void> startNewSession();
    QCoro::Task<void> deleteObservation(QUuid id);
    QCoro::Task<void> deleteReferenceItem(QUuid id);
    QCoro::Task<void> confirmSection(QString path);
    QCoro::Task<void> rejectSection(QString path);
    std::optional<ReferenceSection> readReferenceSection(const QString& path) const;
    QCoro::Task<std::optional<ExpandedPeriod>> expandPeriod(QUuid id);
    QCoro::Task<void> requestScreenCapturePermission();
    QCoro::Task<void> markOnboardingComplete();

    // Meme commands: they republish the library's summary line, not the whole state.
    QCoro::Task<void> reloadMemeLibrary();
    QList<MemeManifestEntry> memeUserEntries() const;
    QCoro::Task<ImportResult> importMemeImages(QStringList paths, std::optional<MemeEmotion> emotion);
    QCoro::Task<void> setMemeTag(QString file, MemeEmotion emotion, bool enabled);
    QCoro::Task<void> deleteMeme(QString file);
    QCoro::Task<void> exportMemePack(QString destination);
    QCoro::Task<ImportResult> importMemePack(QString packPath);

    // Meeting-notes commands: they publish the meeting state themselves.
    QCoro::Task<void> startMeetingNotes(CaptureTarget target);
    QCoro::Task<void> stopMeetingNotes(bool discard);
    QCoro::Task<void> refreshNotesProgress();
    QCoro::Task<void> refreshMeetingsList();
    QCoro::Task<void> refreshMeetingTargetAvailability();
    void dismissCompletedMeeting();

    // Integration commands.
    QCoro::Task<void> requestCalendarAccess();
    QCoro::Task<void> requestRemindersAccess();
    QCoro::Task<QString> syncNow();
    QCoro::Task<QString> syncCanvasNow();
    QCoro::Task<void> saveCanvasAPIToken(QString token);
    QCoro::Task<void> requestScreenPermission();

    // The closures handed to the services; each holds the coordinator weakly.
    ChatService::Hooks makeChatHooks();
    InterventionService::Compose makeComposeClosure();
    NativeMemoryToolExecutor::TextProvider makeRulesText();
    NativeMemoryToolExecutor::TextProvider makeInterventionsText();
    NativeMemoryToolExecutor::RolesProvider makeRolesProvider();

    QString rulesText() const;
    QString interventionsText() const;

private:
    QCoro::Task<void> wireAsyncServices();
    void abortPendingRequests();

    // Ended first thing in the destructor: every closure and collaborator holding the coordinator then finds it
    // gone, though its members are still being freed.
    Lifetime m_lifetime;
    MigrationReport m_migrationReport;
    std::unique_ptr<CoordinatorState> m_state;
    std::unique_ptr<const Clock> m_ownedClock;
    std::shared_ptr<PollScheduler> m_scheduler;
    std::shared_ptr<const LocaleFormatting> m_formatting;
    std::unique_ptr<QNetworkAccessManager> m_network;
    CoordinatorContext m_context;

    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<MemoryStore> m_memory;
    std::unique_ptr<ChatHistoryStore> m_history;
    std::unique_ptr<UsageCounter> m_usage;
    std::unique_ptr<SituationalContextStore> m_situational;
    std::unique_ptr<RuleStore> m_rules;
    std::unique_ptr<ProposalManager> m_proposals;
    std::unique_ptr<ActivityTracker> m_activity;
    std::unique_ptr<DailySessionStore> m_sessions;
    std::unique_ptr<ObservationStore> m_observations;
    std::unique_ptr<PeriodSummaryStore> m_summaries;
    std::unique_ptr<ReferenceMemoryStore> m_reference;
    std::shared_ptr<PermissionProviding> m_permissions;
    std::shared_ptr<ScreenCapturing> m_capturer;
    std::unique_ptr<InterventionService> m_interventions;
    std::unique_ptr<LibrarianService> m_librarian;
    std::shared_ptr<MemeLibrary> m_memeLibrary;
    std::unique_ptr<MemeClassifierService> m_memeClassifier;
    std::unique_ptr<CanvasService> m_canvas;
    std::unique_ptr<CalendarService> m_calendar;
    MarketConfig m_marketConfig;
    std::unique_ptr<SyncService> m_sync;
    std::shared_ptr<NativeMemoryRetrieval> m_retrieval;
    std::unique_ptr<NativeMemoryToolExecutor> m_toolExecutor;
    std::unique_ptr<SessionRolloverService> m_rollover;
    std::unique_ptr<MeetingNotesStore> m_meetings;
    std::shared_ptr<MeetingCaptureBackend> m_captureBackend;
    std::unique_ptr<NoteTakerService> m_noteTaker;
    std::unique_ptr<ChatService> m_chat;
    std::shared_ptr<NativeMemoryRetrieval> m_liveRetrieval;

    std::unique_ptr<ModelLanes> m_lanes;
    std::unique_ptr<SituationBuilder> m_situation;
    std::unique_ptr<DiagnosticsBuilder> m_diagnostics;
    std::unique_ptr<StatePublisher> m_publisher;
    std::unique_ptr<AfterTurnWork> m_afterTurn;
    std::unique_ptr<CheckinDelivery> m_checkins;
    std::unique_ptr<PollLoop> m_poll;

    std::shared_ptr<OneShotScheduler> m_oneShotScheduler;
    std::unique_ptr<ChatNotes> m_notes;
    std::unique_ptr<Forgetting> m_forgetting;
    std::unique_ptr<ConfirmedWrites> m_writes;
    std::unique_ptr<ProposalDecisions> m_decisions;
    std::unique_ptr<ActionApplication> m_actions;
    std::unique_ptr<ViewCommands> m_views;
    std::unique_ptr<MemeCommands> m_memes;
    std::unique_ptr<IntegrationCommands> m_integrations;
    std::unique_ptr<MeetingNotesCommands> m_meetingCommands;
};
