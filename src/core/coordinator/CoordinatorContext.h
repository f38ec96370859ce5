#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "util/Lifetime.h"

class ActivityTracker;
class AppCoordinator;
class CalendarService;
class CanvasService;
class ChatHistoryStore;
class ChatService;
class Clock;
class CoordinatorState;
class DailySessionStore;
class InterventionService;
class LibrarianService;
class LocaleFormatting;
class MeetingNotesStore;
class MemeClassifierService;
class MemeLibrary;
class MemoryStore;
class ModelLanes;
class NativeMemoryRetrieval;
class NativeMemoryToolExecutor;
class NoteTakerService;
class ObservationStore;
class PeriodSummaryStore;
class PermissionProviding;
class PollScheduler;
class ProposalManager;
class QNetworkAccessManager;
class ReferenceMemoryStore;
class RuleStore;
class ScreenCapturing;
class SessionRolloverService;
class SettingsStore;
class SituationalContextStore;
class SyncService;
class UsageCounter;
struct MarketConfig;
struct MigrationReport;

// What the coordinator's collaborators share: non-owning pointers to every store and service the coordinator owns
// (valid for as long as the coordinator lives), plus the injected clock, scheduler, environment and the published
// state. The coordinator fills it once, at construction; the collaborators never own anything in it.
struct CoordinatorContext
{
    SettingsStore* settings = nullptr;
    ActivityTracker* activity = nullptr;
    RuleStore* rules = nullptr;
    ProposalManager* proposals = nullptr;
    SituationalContextStore* situational = nullptr;
    MemoryStore* memory = nullptr;
    ChatHistoryStore* history = nullptr;
    UsageCounter* usage = nullptr;
    InterventionService* interventions = nullptr;
    LibrarianService* librarian = nullptr;
    MemeLibrary* memeLibrary = nullptr;
    MemeClassifierService* memeClassifier = nullptr;
    CanvasService* canvas = nullptr;
    CalendarService* calendar = nullptr;
    const MarketConfig* marketConfig = nullptr;
    SyncService* sync = nullptr;
    PermissionProviding* permissions = nullptr;
    // May be null: no screenshot taker.
    ScreenCapturing* capturer = nullptr;
    ChatService* chat = nullptr;
    NoteTakerService* noteTaker = nullptr;
    MeetingNotesStore* meetings = nullptr;
    DailySessionStore* sessions = nullptr;
    ObservationStore* observations = nullptr;
    PeriodSummaryStore* summaries = nullptr;
    ReferenceMemoryStore* reference = nullptr;
    NativeMemoryRetrieval* retrieval = nullptr;
    NativeMemoryToolExecutor* toolExecutor = nullptr;
    SessionRolloverService* rollover = nullptr;

    QString dataDirectory;
    MigrationReport* migrationReport = nullptr;
    const Clock* clock = nullptr;
    PollScheduler* scheduler = nullptr;
    QNetworkAccessManager* network = nullptr;
    const LocaleFormatting* formatting = nullptr;
    // The model lanes (providers built fresh per request).
    ModelLanes* lanes = nullptr;
    // Weak: a coroutine that outlives the coordinator, or resumes during its teardown, finds it ended.
    Lifetime::Ref<AppCoordinator> owner;
    CoordinatorState* state = nullptr;
    // The process environment, read anew at every call (tests inject a fixed one).
    std::function<QProcessEnvironment()> environment;
    // Republishes every published value; commands that change something end with it.
    std::function<QCoro::Task<void>(QDateTime)> refresh;

    QDateTime now() const;
    QProcessEnvironment currentEnvironment() const;
    // Every key and token the program may send (stored or in the environment), each read once (the stored ones
    // come from the secret store, a round trip each): the three Diagnostics names, and all of them, each once, none
    // empty.
    struct Secrets
    {
        std::optional<QString> cloudKey;
        std::optional<QString> mainKey;
        std::optional<QString> canvasToken;
        QStringList all;
    };
    Secrets readSecrets() const;
    // `text` without any form of any of them: every error text is passed through it where it is shown or stored.
    QString withoutSecrets(QString text) const;
};
