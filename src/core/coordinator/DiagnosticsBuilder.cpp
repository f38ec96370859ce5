/*
 * Collects the state of the coordinator's services into one DiagnosticsInfo made of ready-to-show
 * text and counters. buildDiagnostics reads the secrets once, sends a single record through five
 * add steps that each fill their own fields, and strips the secrets at the very end. The steps
 * reach the services through the shared context and leave a field at its default when there is
 * nothing to report. They don't depend on each other's results, so only the place of the final
 * removal matters.
 */
#include "coordinator/DiagnosticsBuilder.h"

#include <QTimeZone>
#include <QUrl>

#include <algorithm>

#include "chat/ChatService.h"
#include "checkins/ActivityTracker.h"
#include "checkins/InterventionService.h"
#include "checkins/RuleEngine.h"
#include "checkins/RuleStore.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/ModelLanes.h"
#include "coordinator/PermissionProviding.h"
#include "coordinator/StatePublisher.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "integrations/SyncService.h"
#include "librarian/LibrarianService.h"
#include "librarian/NativeMemoryToolExecutor.h"
#include "librarian/SessionRolloverService.h"
#include "llm/UsageCounter.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/MigrationReport.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "net/HttpExchange.h"
#include "storage/SettingsStore.h"
#include "util/Text.h"
#include "util/Uuids.h"

namespace {

// Joins the parts of the Canvas, calendar and cloud sync rows, and sets the meme lane's note apart
// within the librarian's row.
const QString dot = QStringLiteral(" · ");

// An address as shown: without a password it may carry.
QString shownAddress(const QString& address)
{
    // The parsed URL is used only when it holds a password. Any other address goes back exactly as
    // written, since a round trip through QUrl could change its spelling. RemovePassword leaves a
    // user name in place.
    const QUrl url(address);
    return url.password().isEmpty() ? address : url.toString(QUrl::RemovePassword);
}

QString routeLine(const LLMConfiguration& configuration, bool withProvider)
{
    // The base URL is already a QUrl here, so the password can be dropped directly, without the
    // detour through shownAddress. The provider is put in front only on request; the librarian's
    // row goes without it.
    QString line =
        configuration.baseURL.toString(QUrl::RemovePassword) + QStringLiteral(", model: ") + configuration.modelID;
    return withProvider ? configuration.providerName + QStringLiteral(" @ ") + line : line;
}

QString overrideLine(const MainModelConfig& config)
{
    // MainModelConfig keeps its address as plain text, hence shownAddress. The main and vision
    // rows share this wording because both resolve to the same config type.
    return QStringLiteral("dev env override: ") + config.provider + QStringLiteral(" @ ") +
           shownAddress(config.baseURL) + QStringLiteral(", model: ") + config.modelID;
}

// A lane kept from the main API key, in the words of the main lane's not-configured line.
QString notConfiguredLine(const QString& reason, const QStringList& variables)
{
    // The variables are the ones a developer can set to give the lane its own configuration; two
    // of them, A and B, read "(dev: A, B env)".
    return QStringLiteral("not configured — ") + reason + QStringLiteral(" (dev: ") +
           variables.join(QStringLiteral(", ")) + QStringLiteral(" env)");
}

// The first 80 characters of a summary, with an ellipsis where it goes on.
QString summaryStart(const QString& summary)
{
    // Comparing the sizes tells whether anything was cut, whatever unit Text::prefix counts in. A
    // summary of exactly 80 characters comes back whole and gets no ellipsis; one of 81 does.
    const QString start = Text::prefix(summary, 80);
    return start.size() < summary.size() ? start + QStringLiteral("…") : start;
}

} // namespace

// Only a reference is kept, so the context must outlive the builder.
DiagnosticsBuilder::DiagnosticsBuilder(const CoordinatorContext& context) : m_context(context) {}

DiagnosticsInfo DiagnosticsBuilder::buildDiagnostics(const QDateTime& now) const
{
    // One read serves the key row, the Canvas row and the removal below, so all three work from
    // the same values even if a key is changed meanwhile.
    const Secrets secrets = m_context.readSecrets();
    DiagnosticsInfo info;
    addActivityAndRules(info, now);
    addModelRoutes(info, secrets);
    addChatAndLibrarian(info);
    addSessionAndMemory(info);
    addIntegrations(info, secrets);
    // Must stay after every add step: error texts, addresses and summaries come from elsewhere and
    // may carry a secret, and text added later would skip the removal.
    removeSecrets(info, secrets.all);
    return info;
}

QString DiagnosticsBuilder::keyTail(const QString& key)
{
    // Integer division sets the quarter: 20 characters show min(4, 5) = 4, 10 characters show 2,
    // and 3 or fewer show none. The explicit qsizetype is needed because std::min wants both
    // arguments of one type.
    return key.right(std::min<qsizetype>(4, key.size() / 4));
}

// Works on the record in place through pointers to members, so the fields are named by hand. A
// QString added to DiagnosticsInfo must be added to the first list, and a QStringList to the
// second, or its text is shown without this step.
void DiagnosticsBuilder::removeSecrets(DiagnosticsInfo& info, const QStringList& secrets)
{
    if (secrets.isEmpty())
        return;
    // The forms are worked out once and reused for every field, rather than derived again for each
    // text.
    const QStringList forms = HttpExchange::secretForms(secrets);
    const auto clean = [&forms](QString& text) { text = HttpExchange::withoutSecrets(text, forms); };
    // Every text field of the record.
    for (QString DiagnosticsInfo::*field : {&DiagnosticsInfo::frontmostApp,
                                            &DiagnosticsInfo::currentSessionDuration,
                                            &DiagnosticsInfo::activeMode,
                                            &DiagnosticsInfo::mainModelSummary,
                                            &DiagnosticsInfo::librarianModelSummary,
                                            &DiagnosticsInfo::visionModelSummary,
                                            &DiagnosticsInfo::apiKeySummary,
                                            &DiagnosticsInfo::lastAPIError,
                                            &DiagnosticsInfo::screenCapturePermission,
                                            &DiagnosticsInfo::accessibilityPermission,
                                            &DiagnosticsInfo::lastIntervention,
                                            &DiagnosticsInfo::lastLibrarianRun,
                                            &DiagnosticsInfo::librarianError,
                                            &DiagnosticsInfo::usageSummary,
                                            &DiagnosticsInfo::dailySessionID,
                                            &DiagnosticsInfo::dailySessionStart,
                                            &DiagnosticsInfo::latestDailySummary,
                                            &DiagnosticsInfo::latestWeeklySummary,
                                            &DiagnosticsInfo::lastRollover,
                                            &DiagnosticsInfo::lastCleanup,
                                            &DiagnosticsInfo::retrievedToolsLastRequest,
                                            &DiagnosticsInfo::migrationSummary,
                                            &DiagnosticsInfo::canvasSummary,
                                            &DiagnosticsInfo::appDataSourceSummary,
                                            &DiagnosticsInfo::calendarSummary,
                                            &DiagnosticsInfo::cloudSyncSummary})
        clean(info.*field);
    // Lists are handled line by line. The remaining members are numbers and a flag, which hold no
    // text to replace.
    for (QStringList DiagnosticsInfo::*list :
         {&DiagnosticsInfo::matchingRules, &DiagnosticsInfo::cooldowns, &DiagnosticsInfo::temporaryContexts}) {
        for (QString& line : info.*list)
            clean(line);
    }
}

// Fills the activity fields, then puts the current rules through RuleEngine with the state of this
// moment. The decisions are only turned into text here, which is why a firing rule reads "WOULD
// FIRE". The cooldowns, the temporary contexts and the token estimate follow.
void DiagnosticsBuilder::addActivityAndRules(DiagnosticsInfo& info, const QDateTime& now) const
{
    const LocaleFormatting& format = *m_context.formatting;
    const AppSettings settings = m_context.settings->settings();
    info.activeMode = CoachModes::displayName(settings.mode);
    // Kept in the record and handed to the rule context below, so the pause shown and the pause
    // the rules were judged by can't differ.
    info.observationPaused = m_context.settings->isPaused(now);
    // Without a current session both fields keep their defaults, "unknown" and "none".
    const auto& session = m_context.activity->currentSession();
    if (session) {
        info.frontmostApp =
            session->applicationName + QStringLiteral(" (") + session->bundleIdentifier + QLatin1Char(')');
        // Whole seconds split into minutes and a rest: 125 reads "2 min 5 s". Hours are not split
        // off, so 3700 reads "61 min 40 s".
        const qint64 seconds = qint64(session->durationSeconds);
        info.currentSessionDuration = QString::number(seconds / 60) + QStringLiteral(" min ") +
                                      QString::number(seconds % 60) + QStringLiteral(" s");
    }

    // Gathers what the engine is given to judge the rules. Everything that depends on time uses
    // the caller's `now`, not a fresh clock reading, so the parts describe one moment.
    RuleEvaluationContext context;
    context.now = now;
    context.currentMode = settings.mode;
    context.observationPaused = info.observationPaused;
    context.currentSession = session;
    context.categoryDurations = m_context.activity->categoryDurations(now, QTimeZone::systemTimeZone());
    context.lastFiredAt = m_context.interventions->lastFiredAt();
    context.firedSessionKeys = m_context.interventions->firedSessionKeys();
    context.suppressionUntil = m_context.situational->suppressionUntil(now);
    // Held in a local because the list is used twice: for the evaluation and for finding the rule
    // names of the cooldowns.
    const QList<AccountabilityRule> rules = m_context.rules->rules();
    for (const RuleDecision& decision : RuleEngine::evaluate(rules, context)) {
        // One line per decision, such as "Evening limit: WOULD FIRE"; for any other outcome the
        // raw value of the suppression reason takes that place.
        info.matchingRules << decision.rule.name + QStringLiteral(": ") +
                                  (decision.outcome.kind == RuleOutcome::Kind::fire
                                       ? QStringLiteral("WOULD FIRE")
                                       : SuppressionReasons::rawValue(decision.outcome.reason));
    }
    for (const auto& [ruleID, firedAt] : m_context.interventions->lastFiredAt()) {
        // The first eight characters of the id stand in for the name when a firing time belongs to
        // a rule that isn't in the list, for instance one deleted since it fired.
        QString name = Uuids::toText(ruleID).left(8);
        for (const AccountabilityRule& rule : rules) {
            if (rule.id == ruleID) {
                name = rule.name;
                break;
            }
        }
        info.cooldowns << name + QStringLiteral(": last fired ") + format.time(firedAt);
    }
    // Inside this loop `context` is a temporary context and hides the rule context declared above.
    for (const TemporaryContext& context : m_context.situational->activeContexts(now))
        info.temporaryContexts << context.text + QStringLiteral(" (expires ") + format.time(context.expiresAt) +
                                      QLatin1Char(')');
    info.memoryTokenEstimate = StatePublisher::memoryTokenEstimate(m_context.memory->residentMemory(10000));
}

// Writes one row per lane and one for the credential. In each chain the first match wins, and a
// managed configuration comes first, so environment settings show only for a lane that has none.
// The librarian and vision lanes also check for a refused key before they look at the environment.
void DiagnosticsBuilder::addModelRoutes(DiagnosticsInfo& info, const Secrets& secrets) const
{
    const ModelLanes& lanes = *m_context.lanes;
    // Taken once, so that every lane is resolved against the same variables.
    const QProcessEnvironment environment = m_context.currentEnvironment();
    if (const auto managed = lanes.managedConfiguration(ProviderRouting::Lane::main)) {
        // An override counts only when it names a model. With an empty model ID the row explains
        // how to configure the lane instead.
        info.mainModelSummary = routeLine(*managed, true);
    } else if (const MainModelConfig main = m_context.settings->resolvedMainModel(environment);
               !main.modelID.isEmpty()) {
        info.mainModelSummary = overrideLine(main);
    } else {
        info.mainModelSummary = QStringLiteral("not configured — add a cloud access key in Settings to use the "
                                               "managed model (dev: MAIN_MODEL_ID env)");
    }

    // The meme classifier shares the librarian's row.
    const auto librarianRefusal = lanes.borrowedKeyRefusal(ModelLanes::Kind::librarian);
    // Fetched up front because it matters in two branches below: when the librarian is refused as
    // well, and when the librarian runs from the environment but the meme classifier can't.
    const auto memeRefusal = lanes.borrowedKeyRefusal(ModelLanes::Kind::meme);
    if (const auto managed = lanes.managedConfiguration(ProviderRouting::Lane::librarian)) {
        info.librarianModelSummary = routeLine(*managed, false);
    } else if (librarianRefusal) {
        // When both lanes are refused they share one line that gives the librarian's reason and
        // lists both variables.
        QStringList variables{librarianRefusal->variable};
        if (memeRefusal)
            variables << memeRefusal->variable;
        info.librarianModelSummary = notConfiguredLine(librarianRefusal->reason, variables);
    } else {
        const LibrarianModelConfig librarian = m_context.settings->resolvedLibrarianModel(environment);
        info.librarianModelSummary =
            QStringLiteral("dev env: ") + librarian.baseURL + QStringLiteral(", model: ") + librarian.modelID;
        // The librarian has a route of its own here, so the meme lane's refusal is appended after
        // the separator rather than replacing the row.
        if (memeRefusal)
            info.librarianModelSummary +=
                dot + QStringLiteral("meme lane ") + notConfiguredLine(memeRefusal->reason, {memeRefusal->variable});
    }

    if (const auto managed = lanes.managedConfiguration(ProviderRouting::Lane::vision)) {
        // The refusal is asked before the environment override, so a refused lane shows its reason
        // even if a vision model is named. No vision config, or one with an empty model ID, falls
        // through to the note that screenshots use the main model.
        info.visionModelSummary = routeLine(*managed, true);
    } else if (const auto refusal = lanes.borrowedKeyRefusal(ModelLanes::Kind::vision)) {
        info.visionModelSummary = notConfiguredLine(refusal->reason, {refusal->variable});
    } else if (const auto vision = m_context.settings->resolvedVisionModel(environment);
               vision && !vision->modelID.isEmpty()) {
        info.visionModelSummary = overrideLine(*vision);
    } else {
        info.visionModelSummary = QStringLiteral("not set — screenshots use the main model");
    }

    // Follows the order of the lane rows: the cloud key wins over the main key, and an empty key
    // counts as absent. Only the main key shows a tail, cut by keyTail.
    const auto& cloudKey = secrets.cloudKey;
    const auto& mainKey = secrets.mainKey;
    if (cloudKey && !cloudKey->isEmpty()) {
        info.apiKeySummary = QStringLiteral("managed — the managed lanes authenticate with the cloud access key");
    } else if (mainKey && !mainKey->isEmpty()) {
        info.apiKeySummary = QStringLiteral("dev env key set (…") + keyTail(*mainKey) + QLatin1Char(')');
    } else {
        info.apiKeySummary = QStringLiteral("no cloud access key, no dev env key");
    }
}

// Covers the last chat error, the permissions, the latest intervention, the librarian's runs and
// the usage counters. Missing optional values end up as "none" or "never", either through value_or
// or through the record's defaults.
void DiagnosticsBuilder::addChatAndLibrarian(DiagnosticsInfo& info) const
{
    const LocaleFormatting& format = *m_context.formatting;
    const AppSettings settings = m_context.settings->settings();
    info.lastAPIError = m_context.chat->lastError().value_or(QStringLiteral("none"));
    // Screen capture combines the current grant with the stored fact that it was requested before,
    // while accessibility has only the current grant to go by.
    info.screenCapturePermission = PermissionStates::rawValue(PermissionStates::resolve(
        m_context.permissions->screenCaptureGranted(), settings.screenCaptureRequestedBefore));
    info.accessibilityPermission = m_context.permissions->accessibilityGranted()
                                       ? QStringLiteral("granted")
                                       : QStringLiteral("not granted (optional)");
    // The first record is shown as the last intervention, so this row relies on records() being
    // ordered newest first. The emptiness check must come before first(), which needs at least one
    // element.
    const QList<InterventionRecord>& records = m_context.interventions->records();
    if (!records.isEmpty())
        info.lastIntervention = Text::prefix(records.first().message, 120) + QStringLiteral(" (") +
                                format.time(records.first().firedAt) + QLatin1Char(')');
    const LibrarianService& librarian = *m_context.librarian;
    if (librarian.lastRunAt())
        info.lastLibrarianRun = format.time(*librarian.lastRunAt());
    if (librarian.lastCleanupAt())
        info.lastCleanup = format.time(*librarian.lastCleanupAt());
    info.librarianError = librarian.lastError().value_or(QStringLiteral("none"));
    const UsageCounter::Snapshot usage = m_context.usage->snapshot();
    // Each arg() fills the lowest numbered marker still left, so the calls must keep the order of
    // %1 to %8. Swapping two would show a count under the wrong label without any error.
    info.usageSummary = QStringLiteral("chat calls: %1 (%2 in / %3 out), vision calls: %4 (%5 in / %6 out), "
                                       "librarian calls: %7, interventions: %8")
                            .arg(usage.chatCalls)
                            .arg(usage.mainPromptTokens)
                            .arg(usage.mainCompletionTokens)
                            .arg(usage.visionCalls)
                            .arg(usage.visionPromptTokens)
                            .arg(usage.visionCompletionTokens)
                            .arg(usage.librarianCalls)
                            .arg(usage.interventions);
}

void DiagnosticsBuilder::addSessionAndMemory(DiagnosticsInfo& info) const
{
    const LocaleFormatting& format = *m_context.formatting;
    // Without an active session the id stays "none", the start stays empty and the turns stay 0.
    if (const auto session = m_context.sessions->activeSession()) {
        info.dailySessionID = Uuids::toText(session->id).left(8); // upper case, unlike the ids shown to the model
        info.dailySessionStart = session->dayKey + QLatin1Char(' ') + format.time(session->startedAt);
        info.dailySessionTurns = int(session->turnCount);
    }
    info.observationCount = int(m_context.observations->count());
    // Each summary is led by the day its period starts, and the row keeps "none" until one exists.
    if (const auto daily = m_context.summaries->latestDaily())
        info.latestDailySummary = format.day(daily->startDate) + QStringLiteral(": ") + summaryStart(daily->summary);
    if (const auto weekly = m_context.summaries->latestWeekly())
        info.latestWeeklySummary = format.day(weekly->startDate) + QStringLiteral(": ") + summaryStart(weekly->summary);
    info.tocPathCount = int(m_context.reference->tableOfContents().entries.size());
    if (const auto at = m_context.rollover->lastRolloverAt())
        info.lastRollover = format.day(*at) + QLatin1Char(' ') + format.time(*at);
    const QStringList tools = m_context.chat->lastToolCalls();
    // An empty list would join to an empty text, so "none" is written out.
    info.retrievedToolsLastRequest = tools.isEmpty() ? QStringLiteral("none") : tools.join(QStringLiteral(", "));
    info.totalToolCalls = m_context.toolExecutor->totalCalls();
    info.migrationSummary = m_context.migrationReport->summary();
}

// Writes a row only for an integration that is in use; the others keep "none" or "disabled" from
// the record's defaults. Each row is built as a list of parts first, so optional parts can drop
// out without leaving stray separators.
void DiagnosticsBuilder::addIntegrations(DiagnosticsInfo& info, const Secrets& secrets) const
{
    const LocaleFormatting& format = *m_context.formatting;
    const AppSettings settings = m_context.settings->settings();

    if (!settings.appDataSources.isEmpty()) {
        // Sources that are switched off still count in the total: two enabled among three read "2
        // enabled of 3".
        const auto enabled = std::count_if(settings.appDataSources.begin(), settings.appDataSources.end(),
                                           [](const AppDataSource& source) { return source.enabled; });
        info.appDataSourceSummary =
            QString::number(enabled) + QStringLiteral(" enabled of ") + QString::number(settings.appDataSources.size());
    }

    const auto& token = secrets.canvasToken;
    // An empty token counts as no token. Either a token or the sync switch is enough for a row, so
    // a half-finished setup, such as sync on with no token, can be seen.
    const bool hasToken = token && !token->isEmpty();
    if (hasToken || settings.canvasSyncEnabled) {
        const CanvasSyncState canvas = m_context.canvas->state();
        QStringList parts{settings.canvasSyncEnabled ? QStringLiteral("sync on") : QStringLiteral("sync off"),
                          hasToken ? QStringLiteral("token present") : QStringLiteral("no token")};
        // The status belongs to a finished sync time, so it appears only together with one.
        if (canvas.lastSyncAt)
            parts << QStringLiteral("last sync ") + format.time(*canvas.lastSyncAt) + QStringLiteral(": ") +
                         canvas.lastStatus;
        // Left out only while both counts are zero; 0 courses and 3 deadlines still show both
        // numbers.
        if (canvas.courseCount > 0 || canvas.deadlineCount > 0)
            parts << QString::number(canvas.courseCount) + QStringLiteral(" courses, ") +
                         QString::number(canvas.deadlineCount) + QStringLiteral(" deadlines");
        if (canvas.lastError)
            parts << QStringLiteral("error: ") + *canvas.lastError;
        info.canvasSummary = parts.join(dot);
    }

    if (settings.calendarSyncEnabled || settings.remindersSyncEnabled) {
        const CalendarSyncState calendar = m_context.calendar->state();
        // Events and reminders have separate switches and separate permissions. Once either is on,
        // all four are listed, so a switch that is on can be compared with the access it has.
        QStringList parts{
            settings.calendarSyncEnabled ? QStringLiteral("events on") : QStringLiteral("events off"),
            settings.remindersSyncEnabled ? QStringLiteral("reminders on") : QStringLiteral("reminders off"),
            QStringLiteral("calendar access ") +
                PermissionStates::rawValue(m_context.calendar->authorizationStatus(CalendarEntity::events)),
            QStringLiteral("reminders access ") +
                PermissionStates::rawValue(m_context.calendar->authorizationStatus(CalendarEntity::reminders))};
        if (calendar.lastSyncAt)
            parts << QStringLiteral("last sync ") + format.time(*calendar.lastSyncAt) + QStringLiteral(": ") +
                         calendar.lastStatus;
        // Unlike the Canvas counts, these are shown even when both are zero.
        parts << QString::number(calendar.eventCount) + QStringLiteral(" events, ") +
                     QString::number(calendar.reminderCount) + QStringLiteral(" reminders");
        if (calendar.lastError)
            parts << QStringLiteral("error: ") + *calendar.lastError;
        info.calendarSummary = parts.join(dot);
    }

    // Depends on the switch alone. The interval and the file count are given on every such row,
    // the time and the error only when present.
    if (settings.cloudSyncEnabled) {
        const SyncState sync = m_context.sync->state();
        QStringList parts{QStringLiteral("sync on, every ") + QString::number(settings.cloudSyncIntervalMinutes) +
                          QStringLiteral(" min")};
        if (sync.lastSyncAt)
            parts << QStringLiteral("last sync ") + format.time(*sync.lastSyncAt);
        parts << QString::number(sync.blobCount) + QStringLiteral(" files in last sync");
        if (sync.lastError)
            parts << QStringLiteral("error: ") + *sync.lastError;
        info.cloudSyncSummary = parts.join(dot);
    }
}
