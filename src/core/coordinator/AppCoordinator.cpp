/*
 * Builds the application core and is the one object its users talk to. The constructor opens the
 * stores in the data folder, creates the services on top of them, puts raw pointers to them in
 * m_context and hands that context to the collaborators, to which the short methods further down
 * forward. start sets off the poll timer and the launch sequence, which first replaces the empty
 * hooks some services were constructed with. The chat, librarian and meme hooks hold a Lifetime
 * reference, so a call that comes after the lifetime has ended gets a neutral answer instead of
 * reaching a freed object.
 */
#include "coordinator/AppCoordinator.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimeZone>

#include "chat/ProposalManager.h"
#include "checkins/ActivityTracker.h"
#include "checkins/RuleStore.h"
#include "coordinator/ActionApplication.h"
#include "coordinator/AfterTurnWork.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/ConfirmedWrites.h"
#include "coordinator/Forgetting.h"
#include "coordinator/IntegrationCommands.h"
#include "coordinator/MeetingNotesCommands.h"
#include "coordinator/MemeCommands.h"
#include "coordinator/ProposalDecisions.h"
#include "coordinator/ViewCommands.h"
#include "coordinator/CheckinDelivery.h"
#include "coordinator/DiagnosticsBuilder.h"
#include "coordinator/ModelLanes.h"
#include "coordinator/PollLoop.h"
#include "coordinator/QTimerPollScheduler.h"
#include "coordinator/SituationBuilder.h"
#include "coordinator/StatePublisher.h"
#include "coordinator/SystemLocaleFormatting.h"
#include "coordinator/PermissionProviding.h"
#include "coordinator/UnavailablePlatform.h"
#include "integrations/CalendarService.h"
#include "integrations/AppDataAccessService.h"
#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "meetings/LazyNotesBackend.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/NoteTakerService.h"
#include "librarian/LibrarianService.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "llm/LLMError.h"
#include "llm/UsageCounter.h"
#include "memes/MemeClassifierService.h"
#include "memes/MemeLibrary.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryErasure.h"
#include "memory/MemoryMigration.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "storage/AtomicFile.h"
#include "storage/JSONFileStore.h"
#include "storage/KeychainHelper.h"
#include "storage/SettingsStore.h"
#include "util/Dates.h"
#include "util/Log.h"

namespace {

constexpr int activityMaxSessions = 500;
constexpr int activityRetentionDays = 14;
constexpr double activityIdleThreshold = 120;
constexpr double sessionInactivityHours = 5;
constexpr int backupSweepDays = 30;
constexpr double memeCooldown = 4.5;
constexpr double memeMinConfidence = 0.55;

// Wraps a value that is known at once in a finished task, so a plain lookup can serve as a hook
// whose caller expects something to await.
template <typename T> QCoro::Task<T> ready(T value)
{
    co_return value;
}

// The counterpart of ready for hooks without a result; it is also what they return when the
// coordinator is gone, so the caller can await in both cases.
QCoro::Task<void> done()
{
    co_return;
}

// The record is taken by value and so lives in this frame until the librarian's task has ended,
// whatever the caller does with its own copy.
QCoro::Task<void> ingest(LibrarianService* librarian, MeetingRecord record)
{
    auto task = librarian->ingestMeetingNotes(record);
    co_await task;
}

} // namespace

// The order of the steps matters: migration and clean-up precede the stores that read the same
// folder, the stores precede the services that hold references to them, and m_context gets its
// pointers before the collaborators are built on it. No network or model hook is wired to the
// librarian here; that waits for wireAsyncServices.
AppCoordinator::AppCoordinator(AppCoordinatorOptions options, QObject* parent)
    : QObject(parent), m_state(std::make_unique<CoordinatorState>())
{
    // Injection points first: clock, scheduler, formatting, environment, network.
    if (!options.clock)
        options.clock = &Clock::system();
    m_scheduler = options.scheduler ? options.scheduler : std::make_shared<QTimerPollScheduler>();
    m_formatting = options.formatting ? options.formatting : std::make_shared<SystemLocaleFormatting>();
    m_network = std::make_unique<QNetworkAccessManager>();
    // From here on m_context is filled with non-owning pointers. The objects belong to the members
    // of this class, so the context must not be used beyond them.
    m_context.clock = options.clock;
    m_context.scheduler = m_scheduler.get();
    m_context.formatting = m_formatting.get();
    m_context.network = m_network.get();
    m_context.state = m_state.get();
    m_context.owner = m_lifetime.ref(this);
    // Points at the member and not at a copy, so what the migration below and startUp later write
    // into the report shows through the context as well.
    m_context.migrationReport = &m_migrationReport;
    if (options.environment) {
        // The given environment is copied into the closure, so every call answers with the same
        // values and the caller's options need not live on.
        const QProcessEnvironment fixed = *options.environment;
        m_context.environment = [fixed] { return fixed; };
    }
    // Closures below copy this reference instead of capturing this. It tests false once the
    // destructor has ended the lifetime, and each of them then returns a finished task or a fixed
    // value.
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    m_context.refresh = [weak](QDateTime now) { return weak ? weak->refresh(now) : done(); };
    // The null case was replaced by the system clock above. Stores such as RuleStore keep this
    // reference, so a clock passed in the options must outlive the coordinator.
    const Clock& clock = *options.clock;
    const QDateTime now = clock.now();
    const QProcessEnvironment environment = m_context.currentEnvironment();

    // The data folder, its migration and the stores, in this order.
    const QString directory = options.directory.value_or(JSONFileStore::defaultDirectory());
    m_context.dataDirectory = directory;
    // An erase of all memory that a kill cut short is finished before anything reads what it erases.
    MemoryErasure::finishInterrupted(directory, clock);
    // The same instant, taken once above, dates the migration, the sweep of its backups and the
    // loading of the situational contexts.
    m_migrationReport = MemoryMigration::run(directory, now);
    MemoryMigration::sweepBackupLitter(directory, now, backupSweepDays);
    // A write cut short by a kill leaves its temporary file, often a whole copy of a store, for no one to read.
    AtomicFile::removeLeftovers(directory);
    // Without a secret store in the options, the settings store gets the unavailable helper, so it
    // always has a helper to work with.
    m_settings = std::make_unique<SettingsStore>(directory, options.secretStore ? KeychainHelper(options.secretStore)
                                                                                : KeychainHelper::unavailable());
    m_memory = std::make_unique<MemoryStore>(directory, clock);
    m_history = std::make_unique<ChatHistoryStore>(directory);
    m_usage = std::make_unique<UsageCounter>(directory);
    m_situational = std::make_unique<SituationalContextStore>(directory, now);
    // The true asks for the built-in template, which is added in memory when no rule carries its
    // name.
    m_rules = std::make_unique<RuleStore>(directory, true, clock);
    m_proposals = std::make_unique<ProposalManager>(directory);
    std::shared_ptr<FrontmostAppProviding> frontmost = options.frontmostProvider;
    if (!frontmost)
        frontmost = UnavailablePlatform::frontmostProvider();
    m_activity = std::make_unique<ActivityTracker>(frontmost, directory, activityMaxSessions, activityRetentionDays,
                                                   activityIdleThreshold);
    m_sessions = std::make_unique<DailySessionStore>(directory, sessionInactivityHours);
    m_observations = std::make_unique<ObservationStore>(directory);
    m_summaries = std::make_unique<PeriodSummaryStore>(directory);
    m_reference = std::make_unique<ReferenceMemoryStore>(directory);
    m_permissions = options.permissions ? options.permissions : UnavailablePlatform::permissions();
    m_capturer = options.capturer ? options.capturer : UnavailablePlatform::capturer();
    m_interventions = std::make_unique<InterventionService>(directory);
    // Both hooks are empty for now; wireAsyncServices supplies the provider and the model
    // configuration through configure before the launch sequence reaches a rollover.
    m_librarian = std::make_unique<LibrarianService>(*m_memory, LibrarianService::ProviderHook(),
                                                     LibrarianService::ConfigHook(), clock);
    const QString userMemes = QDir(directory).filePath(QStringLiteral("memes"));
    // A directory from the options wins over the resource directory. With neither, this stays
    // empty and the library is created with the user's folder alone.
    std::optional<QString> bundledMemes;
    if (options.bundledMemesDirectory) {
        bundledMemes = *options.bundledMemesDirectory;
    } else if (const auto resources = MemeLibrary::resourceDirectory()) {
        bundledMemes = QDir(*resources).filePath(QStringLiteral("memes"));
    }
    m_memeLibrary = std::make_shared<MemeLibrary>(userMemes, bundledMemes, options.memePackArchiver);
    m_memeClassifier = std::make_unique<MemeClassifierService>(m_memeLibrary, memeCooldown, memeMinConfidence);
    m_canvas = std::make_unique<CanvasService>(directory, m_network.get(), clock);
    m_calendar = std::make_unique<CalendarService>(directory, options.calendarProvider);
    m_marketConfig = MarketConfig::load(environment);
    // The sync service reads the configuration again for itself.
    m_sync = std::make_unique<SyncService>(directory, m_network.get(), MarketConfig::load(environment));
    // This retrieval answers a request for the live context with a fixed text, as there is no
    // SituationBuilder yet. wireAsyncServices builds a second one that asks for the real
    // situation.
    m_retrieval = std::make_shared<NativeMemoryRetrieval>(
        *m_reference, *m_observations, *m_summaries, *m_sessions, *m_memory,
        [] { return ready(QStringLiteral("(live context available in chat)")); });
    // The executor gets its own copy of the retrieval, so the later swap inside it leaves
    // m_retrieval, and the pointer to it in m_context, as they are. Its hook and text providers
    // are empty until the wiring.
    m_toolExecutor = std::make_unique<NativeMemoryToolExecutor>(
        std::make_shared<NativeMemoryRetrieval>(*m_retrieval), *m_observations, *m_memory,
        NativeMemoryToolExecutor::ObservationHook(), NativeMemoryToolExecutor::TextProvider(),
        NativeMemoryToolExecutor::TextProvider(), clock);
    // The activity summary provider is empty here because it needs the SituationBuilder;
    // wireAsyncServices sets it, and startUp awaits that before its first rollover step.
    m_rollover = std::make_unique<SessionRolloverService>(*m_sessions, *m_history, *m_observations, *m_summaries,
                                                          *m_situational, *m_librarian, directory,
                                                          SessionRolloverService::ActivitySummaryProvider(), clock);
    m_meetings = std::make_unique<MeetingNotesStore>(directory);
    m_captureBackend =
        options.meetingCaptureBackend ? options.meetingCaptureBackend : UnavailablePlatform::meetingCaptureBackend();
    {
        // The notes backend holds the settings store and the configuration, never the coordinator.
        SettingsStore* settings = m_settings.get();
        const MarketConfig* market = &m_marketConfig;
        // The address of the context is captured, not its present content, so the closure below
        // sees what is filled in later.
        CoordinatorContext* context = &m_context;
        auto backend = std::make_shared<LazyNotesBackend>(
            [settings, market, context] {
                // Runs when the backend asks for its configuration, so it uses the settings and
                // environment of that moment. It calls the class and not m_lanes, which is created
                // further down.
                return ready(ModelLanes::makeNotesBackendConfig(*settings, *market, context->currentEnvironment()));
            },
            m_network.get());
        NoteTakerService::Dependencies dependencies;
        // clock is a reference to the injected object, so this is the address of that object and
        // not of a local that ends with the constructor.
        dependencies.clock = &clock;
        dependencies.audioEncoding = options.audioEncoding;
        dependencies.audioDirectory = QDir(directory).filePath(QStringLiteral("meeting-audio"));
        std::shared_ptr<MeetingCaptureBackend> captureBackend = m_captureBackend;
        // Each call makes a new capture service and gives it the excluded apps as the settings
        // hold them at that moment, so a change counts from the next capture on.
        dependencies.captureFactory = [captureBackend, settings] {
            auto capture = std::make_unique<MeetingCaptureService>(captureBackend);
            capture->setExcludedApps(settings->liveExcludedApps());
            return capture;
        };
        // The raw pointer is captured because the closure needs nothing else of the coordinator.
        // The librarian therefore has to outlive the note taker's use of it.
        LibrarianService* librarian = m_librarian.get();
        m_noteTaker = std::make_unique<NoteTakerService>(
            backend, m_meetings.get(), [librarian](MeetingRecord record) { return ingest(librarian, record); },
            dependencies);
    }
    // Created after the history, the memory and the usage counter it refers to. It cannot reach a
    // model before configure gives it its hooks at the end of the constructor.
    m_chat = std::make_unique<ChatService>(*m_history, *m_memory, m_usage.get(), clock);

    // The remaining pointers are set in one go before the first collaborator below is constructed.
    // A service added to the context belongs here too, or a collaborator that reads it while being
    // built finds it unset.
    m_context.settings = m_settings.get();
    m_context.activity = m_activity.get();
    m_context.rules = m_rules.get();
    m_context.proposals = m_proposals.get();
    m_context.situational = m_situational.get();
    m_context.memory = m_memory.get();
    m_context.history = m_history.get();
    m_context.usage = m_usage.get();
    m_context.interventions = m_interventions.get();
    m_context.librarian = m_librarian.get();
    m_context.memeLibrary = m_memeLibrary.get();
    m_context.memeClassifier = m_memeClassifier.get();
    m_context.canvas = m_canvas.get();
    m_context.calendar = m_calendar.get();
    m_context.marketConfig = &m_marketConfig;
    m_context.sync = m_sync.get();
    m_context.meetings = m_meetings.get();
    m_context.noteTaker = m_noteTaker.get();
    m_context.permissions = m_permissions.get();
    m_context.capturer = m_capturer.get();
    m_context.chat = m_chat.get();
    m_context.sessions = m_sessions.get();
    m_context.observations = m_observations.get();
    m_context.summaries = m_summaries.get();
    m_context.reference = m_reference.get();
    m_context.retrieval = m_retrieval.get();
    m_context.toolExecutor = m_toolExecutor.get();
    m_context.rollover = m_rollover.get();

    // The collaborators behind the façade.
    m_lanes = std::make_unique<ModelLanes>(
        *m_settings, m_marketConfig, m_network.get(), [this] { return m_context.currentEnvironment(); },
        options.defaultProviderBaseURL.value_or(SettingsStore::defaultProviderBaseURL()));
    // Set before the next line, so the collaborators that take the context find the model lanes
    // already in it.
    m_context.lanes = m_lanes.get();
    // From here the order follows the constructor arguments: a collaborator is created after those
    // it is handed by reference. For example, the publisher needs the diagnostics, and the poll
    // loop needs the after-turn work and the check-ins.
    m_situation = std::make_unique<SituationBuilder>(m_context);
    m_diagnostics = std::make_unique<DiagnosticsBuilder>(m_context);
    m_publisher = std::make_unique<StatePublisher>(m_context, *m_diagnostics);
    m_afterTurn = std::make_unique<AfterTurnWork>(m_context, *m_situation);
    // onInterventionFired is looked up when a check-in fires, so it may be assigned after
    // construction, and an unset callback is skipped.
    m_checkins = std::make_unique<CheckinDelivery>(m_context, [weak](const QString& text) {
        if (weak && weak->onInterventionFired)
            weak->onInterventionFired(text);
    });
    m_poll = std::make_unique<PollLoop>(m_context, *m_afterTurn, *m_checkins);
    // Held by this object because ActionApplication gets a bare pointer and cancels its pending
    // revert through it, even in its destructor. When it is null, ActionApplication uses the
    // system scheduler.
    m_oneShotScheduler = options.oneShotScheduler;
    m_notes = std::make_unique<ChatNotes>(m_context);
    // Forgetting, ConfirmedWrites, ProposalDecisions and ActionApplication form a chain in which
    // each one takes references to those before it, so these lines cannot be swapped.
    m_forgetting = std::make_unique<Forgetting>(m_context, *m_notes);
    m_writes = std::make_unique<ConfirmedWrites>(m_context, *m_notes, *m_forgetting);
    m_decisions = std::make_unique<ProposalDecisions>(m_context, *m_notes, *m_writes, *m_forgetting);
    m_actions = std::make_unique<ActionApplication>(m_context, *m_notes, *m_decisions, m_oneShotScheduler.get());
    // The closure leads back to extractPendingTurns, so ViewCommands can have the open turns
    // extracted without knowing AfterTurnWork.
    m_views = std::make_unique<ViewCommands>(m_context, *m_actions,
                                             [weak] { return weak ? weak->extractPendingTurns() : done(); });
    m_memes = std::make_unique<MemeCommands>(m_context);
    m_integrations = std::make_unique<IntegrationCommands>(m_context);
    // An availability function from the options replaces the question to the capture backend. The
    // default shares ownership of the backend, so its closure does not depend on this object.
    std::function<std::map<CaptureTarget, bool>()> availability = options.meetingTargetAvailability;
    if (!availability) {
        std::shared_ptr<MeetingCaptureBackend> backend = m_captureBackend;
        availability = [backend] { return MeetingCaptureService::targetAvailability(*backend); };
    }
    MeetingNotesCommands::ExcludedTargets excludedTargets = [backend = m_captureBackend, settings = m_settings.get()] {
        // The list is kept in a local so that begin and end belong to the same object. It is read
        // on every call, so a change in the settings counts at once.
        const QStringList excluded = settings->settings().excludedBundleIDs;
        return MeetingCaptureService::excludedTargets(*backend, QSet<QString>(excluded.begin(), excluded.end()));
    };
    m_meetingCommands = std::make_unique<MeetingNotesCommands>(m_context, availability, m_oneShotScheduler.get(),
                                                               std::move(excludedTargets));

    // The chat hooks.
    m_chat->configure(makeChatHooks());
    // The chat hands over a reply's actions here and awaits the returned task, which ends after
    // they have been applied and the state refreshed.
    m_chat->onActions = [weak](QList<DarorAction> actions) { return weak ? weak->apply(actions) : done(); };
    m_chat->onTurnComplete = [weak] { return weak ? weak->afterChatTurn() : done(); };
    m_chat->requestScreenPermission = [weak] { return weak ? weak->requestScreenPermission() : done(); };
    // When the coordinator is gone the text cannot be processed any more, so an empty string is
    // returned and not the text as it came.
    m_chat->withoutSecrets = [weak](QString text) {
        return weak ? weak->m_context.withoutSecrets(std::move(text)) : QString();
    };
}

// The lifetime has to end first. Aborting a reply can resume the coroutine that waits on it inside
// this very destructor, and it stops only because its reference already tests false. The services
// are stopped before the abort for the same reason, and the abort comes last while all members
// still exist.
AppCoordinator::~AppCoordinator()
{
    // Stop: no more polls, and the hooks, the collaborators and every service that awaits a reply see themselves
    // ended, so nothing new starts and nothing resumed below writes or reaches a freed object.
    m_lifetime.end();
    m_scheduler->stop();
    m_chat->stop();
    m_rollover->stop();
    m_librarian->stop();
    m_memeClassifier->stop();
    m_calendar->stop();
    // An open meeting keeps its audio for the next start, before its requests are cut off.
    m_noteTaker->quit();
    // Cancel: every pending request is aborted while all services still live; the coroutines waiting on one
    // resume now and end at their next check. Free: the members then go in reverse order, the network manager
    // after every service, with no reply left to abort.
    abortPendingRequests();
}

// Each round collects the replies that are running, aborts them and looks again. It returns as
// soon as a round finds none, so with nothing pending it ends after one search.
void AppCoordinator::abortPendingRequests()
{
    // A coroutine resumed by an abort may issue another request before it reaches its check; a few rounds end
    // those too.
    for (int round = 0; round < 8; ++round) {
        // Guarded pointers, because aborting one reply can resume code that deletes another one of
        // this list; such an entry becomes null and is skipped.
        QList<QPointer<QNetworkReply>> running;
        // A QNetworkAccessManager is the parent of the replies it creates, so its children are
        // searched instead of keeping a list of requests. Finished replies that are not deleted
        // yet are left out by isRunning.
        for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
            if (reply->isRunning())
                running.append(reply);
        if (running.isEmpty())
            return;
        for (const QPointer<QNetworkReply>& reply : running)
            if (reply)
                reply->abort();
    }
    // Reached when all eight rounds found something to abort; the limit keeps a coroutine that
    // goes on asking from holding up the exit for good.
    Log::daror(QStringLiteral("quit: requests kept starting while the coordinator stopped"));
}

int AppCoordinator::turnsSinceExtraction() const
{
    return m_afterTurn->turnsSinceExtraction();
}

// Collects what the chat service asks for during a turn. The hooks read settings, models and
// session when they are called, not when they are made, so a change in the settings needs no new
// configure.
ChatService::Hooks AppCoordinator::makeChatHooks()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    ChatService::Hooks hooks;
    hooks.mainProvider = [weak] {
        return ready<std::shared_ptr<LLMProvider>>(weak ? weak->m_lanes->makeMainProvider() : nullptr);
    };
    hooks.mainConfig = [weak] {
        if (weak)
            return ready(weak->m_settings->resolvedMainModel(weak->m_context.currentEnvironment()));
        // The hook has to return a configuration even when the coordinator is gone, so it gives
        // the default provider and address with 1024 output tokens.
        MainModelConfig fallback;
        fallback.provider = SettingsStore::defaultProviderName();
        fallback.baseURL = SettingsStore::defaultProviderBaseURL();
        fallback.maxOutputTokens = 1024;
        return ready(fallback);
    };
    hooks.situationProvider = [weak] { return ready(weak ? weak->buildSituation() : SituationBuilder::unavailable()); };
    // The shared pointer itself is passed, with no detour through the weak reference, so the hooks
    // keep the capturer alive on their own.
    hooks.capturer = m_capturer;
    hooks.excludedBundleIDs = [weak] {
        QSet<QString> ids;
        if (weak) {
            // As with the meeting targets, one local list supplies both iterators.
            const QStringList list = weak->m_settings->settings().excludedBundleIDs;
            ids = QSet<QString>(list.begin(), list.end());
        }
        return ready(ids);
    };
    // Hands out a pointer to an object the coordinator owns, so the caller should ask again for
    // each use and not store it.
    hooks.toolExecutor = [weak]() -> MemoryToolExecutor* { return weak ? weak->m_toolExecutor.get() : nullptr; };
    // Gives no id both when the coordinator is gone and when no session is active, so the chat has
    // one empty case to handle.
    hooks.sessionIDProvider = [weak] {
        std::optional<QUuid> id;
        if (weak) {
            if (const auto session = weak->m_sessions->activeSession())
                id = session->id;
        }
        return ready(id);
    };
    hooks.actionConfirmations = [weak] {
        return ready(weak ? weak->m_settings->settings().actionConfirmations : std::map<QString, bool>());
    };
    hooks.visionProvider = [weak] {
        return ready<std::shared_ptr<LLMProvider>>(weak ? weak->m_lanes->makeVisionProvider() : nullptr);
    };
    hooks.memoryEnabled = [weak] { return ready(weak ? weak->m_settings->settings().memoryEnabled : true); };
    return hooks;
}

// Makes the function through which the intervention service gets the text of a check-in. While the
// coordinator lives, it passes the rule and the duration to CheckinDelivery by way of
// composeIntervention.
InterventionService::Compose AppCoordinator::makeComposeClosure()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    return [weak](AccountabilityRule rule, double duration) -> QCoro::Task<QString> {
        if (weak)
            return weak->composeIntervention(rule, duration);
        // The co_return makes this lambda a coroutine although it is not reached; the exception is
        // therefore kept in the task and thrown where the caller awaits it, not at the call. The
        // lambda captures nothing, so it may end right after being invoked.
        return []() -> QCoro::Task<QString> {
            throw LLMError::notConfigured(QStringLiteral("app is shutting down"));
            co_return QString();
        }();
    };
}

// The text is built anew on each call, so a tool sees the rules as they are at that moment.
NativeMemoryToolExecutor::TextProvider AppCoordinator::makeRulesText()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    return [weak] { return ready(weak ? weak->rulesText() : QStringLiteral("(unavailable)")); };
}

// Works like makeRulesText: the check-ins are listed when asked for, and "(unavailable)" stands in
// once the coordinator is gone.
NativeMemoryToolExecutor::TextProvider AppCoordinator::makeInterventionsText()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    return [weak] { return ready(weak ? weak->interventionsText() : QStringLiteral("(unavailable)")); };
}

// Reads the roles on each call; without a coordinator the set is empty, which means no role.
NativeMemoryToolExecutor::RolesProvider AppCoordinator::makeRolesProvider()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    return [weak] { return ready(weak ? weak->m_settings->settings().roles : std::set<AssistantRole>()); };
}

// Writes one line per rule in the order of evaluation. A disabled rule called Focus with a
// threshold of 15 and a cooldown of 30 reads "- Focus: disabled, threshold 15 min, cooldown 30
// min".
QString AppCoordinator::rulesText() const
{
    QStringList lines;
    for (const AccountabilityRule& rule : m_rules->rules())
        lines << QStringLiteral("- %1: %2, threshold %3 min, cooldown %4 min")
                     .arg(rule.name, rule.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                     .arg(rule.trigger.thresholdMinutes)
                     .arg(rule.cooldownMinutes);
    return lines.isEmpty() ? QStringLiteral("no rules configured") : lines.join(QLatin1Char('\n'));
}

// Lists up to five records in the order recentRecords returns them, each with its time and
// message. The outcome follows in square brackets when there is one; a check-in still without an
// answer ends after its message.
QString AppCoordinator::interventionsText() const
{
    QStringList lines;
    for (const InterventionRecord& record : m_interventions->recentRecords(5)) {
        QString line = QStringLiteral("- ") + Dates::toStore(record.firedAt) + QStringLiteral(": ") + record.message;
        if (record.outcome)
            line += QStringLiteral(" [") + InterventionOutcomes::rawValue(*record.outcome) + QLatin1Char(']');
        lines << line;
    }
    return lines.isEmpty() ? QStringLiteral("no check-ins yet") : lines.join(QLatin1Char('\n'));
}

// Returns without waiting for the launch: startUp runs until its first suspension and goes on by
// itself after the dropped task. The timer is already started by then, so a poll may come while
// the launch is still waiting.
void AppCoordinator::start()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    m_scheduler->start(std::chrono::seconds(pollIntervalSeconds), [weak] {
        if (weak)
            weak->pollOnce(weak->m_context.now());
    });
    startUp();
}

// Takes the steps in the order in which they build on each other: the hooks, then the adoption of
// an older chat, then a rollover left half done, then the active session and a rollover that is
// due, and finally a first poll.
QCoro::Task<void> AppCoordinator::startUp()
{
    // The task stops at the first step after which the coordinator is gone.
    const Lifetime::Ref<AppCoordinator> self = m_lifetime.ref(this);
    auto wiring = wireAsyncServices();
    co_await wiring;
    if (!self)
        co_return;
    // Runs on beside the launch: it may wait for the notes service.
    m_meetingCommands->finishInterruptedMeetings(
        [notes = m_notes.get()](const QString& text) { notes->noteProposalState(text); });
    // One zone is used for all session steps, so they agree on where a day begins even if the
    // system zone changes during the launch.
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Runs before the rollover steps, so they already work with the adopted chat. The flag goes
    // into the report that m_context points to.
    if (MemoryMigration::adoptLegacyChatIfNeeded(*m_sessions, *m_history, m_context.now(), zone))
        m_migrationReport.legacyChatAdopted = true;
    // An interrupted rollover is completed before ensureActiveSession, so the old session is dealt
    // with before a new one may be opened.
    auto finishing = m_rollover->finishInterruptedRollover(m_context.now(), zone);
    co_await finishing;
    if (!self)
        co_return;
    m_sessions->ensureActiveSession(m_context.now(), zone);
    // The time is read again for each step, as the one before may have waited long for a model.
    auto rollover = m_rollover->rolloverIfNeeded(m_context.now(), zone);
    co_await rollover;
    if (!self)
        co_return;
    auto poll = pollOnce(m_context.now());
    co_await poll;
}

// Gives the services the hooks they were constructed without. The reload of the meme library is
// the one point where it suspends, so what stands before it is in place as soon as start has been
// called, and the rest follows once the library is loaded.
QCoro::Task<void> AppCoordinator::wireAsyncServices()
{
    const Lifetime::Ref<AppCoordinator> weak = m_lifetime.ref(this);
    m_interventions->setCompose(makeComposeClosure());
    // The provider and its configuration are fetched through closures, so a new model choice
    // applies without another configure. The last hook links a new observation to the current
    // session through m_sessions.
    m_librarian->configure(
        [weak] { return ready<std::shared_ptr<LLMProvider>>(weak ? weak->m_lanes->makeLibrarianProvider() : nullptr); },
        [weak] {
            return ready(weak ? weak->m_settings->resolvedLibrarianModel(weak->m_context.currentEnvironment())
                              : LibrarianService::builtInConfig());
        },
        m_observations.get(), m_reference.get(), m_situational.get(), m_usage.get(),
        [weak](QUuid id) {
            if (weak)
                weak->m_sessions->linkObservation(id);
            return done();
        });
    // Built like the librarian's wiring, with one more hook that asks whether meme mode is on; it
    // answers false when the coordinator is gone, so no reaction is started then.
    m_memeClassifier->configure(
        [weak] { return ready<std::shared_ptr<LLMProvider>>(weak ? weak->m_lanes->makeMemeProvider() : nullptr); },
        [weak] {
            return ready(weak ? weak->m_settings->resolvedMemeModel(weak->m_context.currentEnvironment())
                              : LibrarianService::builtInConfig());
        },
        [weak] { return ready(weak ? weak->m_settings->settings().memeModeEnabled : false); }, m_usage.get(),
        [weak](const MemeReaction& reaction) {
            if (weak && weak->onMemeReaction)
                weak->onMemeReaction(reaction);
        });
    // The reload may take a while, and everything below it uses members, hence the check of the
    // reference right after the wait.
    auto reload = m_memeLibrary->reload();
    co_await reload;
    if (!weak)
        co_return;
    m_rollover->setActivitySummaryProvider(
        [weak](QDateTime from, QDateTime to) { return ready(weak ? weak->activitySummary(from, to) : QString()); });
    // Reads the same five stores as m_retrieval but builds the situation afresh for each request
    // of the live context.
    m_liveRetrieval = std::make_shared<NativeMemoryRetrieval>(
        *m_reference, *m_observations, *m_summaries, *m_sessions, *m_memory,
        [weak] { return ready(weak ? weak->buildSituation().summary : QStringLiteral("(unavailable)")); });
    // Again a copy goes to the executor, so m_liveRetrieval stays with the coordinator.
    m_toolExecutor->swapRetrieval(std::make_shared<NativeMemoryRetrieval>(*m_liveRetrieval));
    // An observation written by a tool is linked to the current session, just as the librarian's
    // observations are.
    m_toolExecutor->setProviders(makeRulesText(), makeInterventionsText(), [weak](DatedObservation observation) {
        if (weak)
            weak->m_sessions->linkObservation(observation.id);
        return done();
    });
    // Captured by all three closures below, which together keep the service alive. It asks for the
    // permitted folders each time; once the coordinator is gone the list is empty.
    const auto folders = std::make_shared<AppDataAccessService>(
        [weak] { return ready(weak ? weak->m_settings->settings().appDataSources : QList<AppDataSource>()); });
    m_toolExecutor->setAppDataProviders(
        [folders] { return folders->listSources(); },
        [folders](QString source, std::optional<QString> subpath) { return folders->listFiles(source, subpath); },
        [folders](QString source, QString path, std::optional<int> tailLines) {
            return folders->readFile(source, path, tailLines);
        });
    m_toolExecutor->setRolesProvider(makeRolesProvider());
}

// A plain function and not a coroutine: it returns the poll loop's task as it is, so nothing of
// this object is touched after the call by this method itself. The forwarding methods below work
// the same way.
QCoro::Task<bool> AppCoordinator::pollOnce(QDateTime now)
{
    return m_poll->pollOnce(now);
}

// The collaborators come here through m_context.refresh, so they can have the state published
// without knowing this class.
QCoro::Task<void> AppCoordinator::refresh(QDateTime now)
{
    return m_publisher->refresh(now);
}

QCoro::Task<void> AppCoordinator::afterChatTurn()
{
    return m_afterTurn->afterChatTurn();
}

// Both the closure given to ViewCommands and outside callers arrive here. An overlap with the
// extraction of a chat turn is settled by the counter, which AfterTurnWork resets before it awaits
// anything.
QCoro::Task<void> AppCoordinator::extractPendingTurns()
{
    return m_afterTurn->extractPendingTurns();
}

// The chat's situation hook and the live retrieval both use this, so each gets a snapshot made at
// the time of its own call.
SituationSnapshot AppCoordinator::buildSituation() const
{
    return m_situation->buildSituation();
}

// The rollover service gets its activity text for a span of time from here, through the provider
// set in wireAsyncServices.
QString AppCoordinator::activitySummary(const QDateTime& from, const QDateTime& to) const
{
    return m_situation->activitySummary(from, to);
}

DiagnosticsInfo AppCoordinator::buildDiagnostics(const QDateTime& now) const
{
    return m_diagnostics->buildDiagnostics(now);
}

// The end point of the compose closure while the coordinator lives.
QCoro::Task<QString> AppCoordinator::composeIntervention(AccountabilityRule rule, double duration)
{
    return m_checkins->composeIntervention(rule, duration);
}

QCoro::Task<void> AppCoordinator::recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                            std::optional<QString> userResponse)
{
    return m_checkins->recordInterventionOutcome(recordID, outcome, userResponse);
}

// The list is moved on into the frame of ActionApplication::apply, which keeps the actions alive
// across its waits.
QCoro::Task<void> AppCoordinator::apply(QList<DarorAction> actions)
{
    return m_actions->apply(std::move(actions));
}

QList<DarorAction> AppCoordinator::orderedForApplication(const QList<DarorAction>& actions)
{
    return ActionApplication::orderedForApplication(actions);
}

// ActionApplication limits the minutes to between 1 and 10080 and replaces a revert that is still
// pending.
QCoro::Task<void> AppCoordinator::setTemporaryMode(CoachMode mode, int minutes)
{
    return m_actions->setTemporaryMode(mode, minutes);
}
// The three answers to a proposal go to the same ProposalDecisions that ActionApplication uses for
// a reply's writes, so both paths act on one object.
QCoro::Task<void> AppCoordinator::confirmProposal(QString id)
{
    return m_decisions->confirmProposal(std::move(id));
}
QCoro::Task<void> AppCoordinator::allowAlwaysProposal(QString id)
{
    return m_decisions->allowAlwaysProposal(std::move(id));
}
QCoro::Task<void> AppCoordinator::rejectProposal(QString id)
{
    return m_decisions->rejectProposal(std::move(id));
}
// Passes the change to the same ConfirmedWrites that carries out confirmed proposals. It returns
// no task, so there is nothing to await.
void AppCoordinator::noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName)
{
    m_writes->noteSelfChange(change, oldName, newName);
}
// Takes the way through ViewCommands, which holds the ActionApplication, while setTemporaryMode
// goes to ActionApplication directly.
QCoro::Task<void> AppCoordinator::setMode(CoachMode mode)
{
    return m_views->setMode(mode);
}
QCoro::Task<void> AppCoordinator::pauseObservation(std::optional<QDateTime> until)
{
    return m_views->pauseObservation(until);
}
QCoro::Task<void> AppCoordinator::resumeObservation()
{
    return m_views->resumeObservation();
}
// The mutation is moved on and may run after this call has returned, so what it captures has to
// stay valid until the task is done.
QCoro::Task<void> AppCoordinator::updateSettings(std::function<void(AppSettings&)> mutation)
{
    return m_views->updateSettings(std::move(mutation));
}
QCoro::Task<void> AppCoordinator::saveRule(AccountabilityRule rule)
{
    return m_views->saveRule(std::move(rule));
}
QCoro::Task<void> AppCoordinator::deleteRule(QUuid id)
{
    return m_views->deleteRule(id);
}
QCoro::Task<void> AppCoordinator::setRuleEnabled(bool enabled, QUuid id)
{
    return m_views->setRuleEnabled(enabled, id);
}
QCoro::Task<void> AppCoordinator::deleteNote(QUuid id)
{
    return m_views->deleteNote(id);
}
QCoro::Task<void> AppCoordinator::correctNote(QUuid id, QString newText)
{
    return m_views->correctNote(id, std::move(newText));
}
QCoro::Task<void> AppCoordinator::deleteAllMemory()
{
    return m_views->deleteAllMemory();
}
QString AppCoordinator::exportMemoryText() const
{
    return m_views->exportMemoryText();
}
QCoro::Task<void> AppCoordinator::deleteActivityHistory()
{
    return m_views->deleteActivityHistory();
}
QCoro::Task<void> AppCoordinator::removeContext(QUuid id)
{
    return m_views->removeContext(id);
}
QCoro::Task<void> AppCoordinator::startNewSession()
{
    return m_views->startNewSession();
}
QCoro::Task<void> AppCoordinator::deleteObservation(QUuid id)
{
    return m_views->deleteObservation(id);
}
QCoro::Task<void> AppCoordinator::deleteReferenceItem(QUuid id)
{
    return m_views->deleteReferenceItem(id);
}
QCoro::Task<void> AppCoordinator::confirmSection(QString path)
{
    return m_views->confirmSection(std::move(path));
}
QCoro::Task<void> AppCoordinator::rejectSection(QString path)
{
    return m_views->rejectSection(std::move(path));
}
std::optional<ReferenceSection> AppCoordinator::readReferenceSection(const QString& path) const
{
    return m_views->readReferenceSection(path);
}
QCoro::Task<std::optional<ExpandedPeriod>> AppCoordinator::expandPeriod(QUuid id)
{
    return m_views->expandPeriod(id);
}
QCoro::Task<void> AppCoordinator::requestScreenCapturePermission()
{
    return m_views->requestScreenCapturePermission();
}
QCoro::Task<void> AppCoordinator::markOnboardingComplete()
{
    return m_views->markOnboardingComplete();
}
// MemeCommands was built with the context alone, whose memeLibrary is the same instance that the
// classifier holds.
QCoro::Task<void> AppCoordinator::reloadMemeLibrary()
{
    return m_memes->reloadMemeLibrary();
}
QList<MemeManifestEntry> AppCoordinator::memeUserEntries() const
{
    return m_memes->memeUserEntries();
}
QCoro::Task<ImportResult> AppCoordinator::importMemeImages(QStringList paths, std::optional<MemeEmotion> emotion)
{
    return m_memes->importMemeImages(std::move(paths), emotion);
}
QCoro::Task<void> AppCoordinator::setMemeTag(QString file, MemeEmotion emotion, bool enabled)
{
    return m_memes->setMemeTag(std::move(file), emotion, enabled);
}
QCoro::Task<void> AppCoordinator::deleteMeme(QString file)
{
    return m_memes->deleteMeme(std::move(file));
}
QCoro::Task<void> AppCoordinator::exportMemePack(QString destination)
{
    return m_memes->exportMemePack(std::move(destination));
}
QCoro::Task<ImportResult> AppCoordinator::importMemePack(QString packPath)
{
    return m_memes->importMemePack(std::move(packPath));
}
// The meeting commands share one MeetingNotesCommands, the object that also takes up interrupted
// meetings during startUp.
QCoro::Task<void> AppCoordinator::startMeetingNotes(CaptureTarget target)
{
    return m_meetingCommands->startMeetingNotes(target);
}

QCoro::Task<void> AppCoordinator::stopMeetingNotes(bool discard)
{
    return m_meetingCommands->stopMeetingNotes(discard);
}

QCoro::Task<void> AppCoordinator::refreshNotesProgress()
{
    return m_meetingCommands->refreshNotesProgress();
}

QCoro::Task<void> AppCoordinator::refreshMeetingsList()
{
    return m_meetingCommands->refreshMeetingsList();
}

QCoro::Task<void> AppCoordinator::refreshMeetingTargetAvailability()
{
    return m_meetingCommands->refreshMeetingTargetAvailability();
}

void AppCoordinator::dismissCompletedMeeting()
{
    m_meetingCommands->dismissCompletedMeeting();
}

QCoro::Task<void> AppCoordinator::requestCalendarAccess()
{
    return m_integrations->requestCalendarAccess();
}
QCoro::Task<void> AppCoordinator::requestRemindersAccess()
{
    return m_integrations->requestRemindersAccess();
}
QCoro::Task<QString> AppCoordinator::syncNow()
{
    return m_integrations->syncNow();
}
QCoro::Task<QString> AppCoordinator::syncCanvasNow()
{
    return m_integrations->syncCanvasNow();
}
QCoro::Task<void> AppCoordinator::saveCanvasAPIToken(QString token)
{
    return m_integrations->saveCanvasAPIToken(std::move(token));
}

// A coroutine of its own, used by the chat hook, while requestScreenCapturePermission above goes
// through ViewCommands. The flag records that the question was put, whatever the answer was, and
// the refresh comes last so that the published state includes it.
QCoro::Task<void> AppCoordinator::requestScreenPermission()
{
    auto request = m_permissions->requestScreenCapture();
    co_await request;
    m_settings->update([](AppSettings& settings) { settings.screenCaptureRequestedBefore = true; });
    auto task = refresh(m_context.now());
    co_await task;
}
