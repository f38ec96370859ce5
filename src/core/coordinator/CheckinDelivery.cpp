/*
 * Turns a fired rule or a nearing Canvas deadline into a short message from the main model and
 * puts it into the chat. Rule check-ins come in two steps, composeIntervention returning the text
 * and deliver taking a finished record, while checkDeadlineReminder does both in one coroutine.
 * Both paths store a dated observation, link it to the daily session and end in postToChat. The
 * user's reaction arrives later through recordInterventionOutcome, and composeIntervention puts an
 * earlier outcome of the same rule into its prompt.
 */
#include "coordinator/CheckinDelivery.h"

#include <QTimeZone>
#include <algorithm>

#include "chat/ChatService.h"
#include "checkins/ActivityTracker.h"
#include "checkins/InterventionService.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/ModelLanes.h"
#include "integrations/CanvasService.h"
#include "integrations/CanvasSyncLogic.h"
#include "llm/LLMError.h"
#include "llm/LLMProvider.h"
#include "llm/UsageCounter.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "prompts/Prompts.h"
#include "storage/SettingsStore.h"
#include "util/Dates.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

// Upper bound on a check-in's length: ask takes the smaller of this and the configured limit, so
// 4096 becomes 300 while 120 stays 120.
constexpr int maxCheckinTokens = 300;
constexpr double checkinTemperature = 0.7;

DatedObservation interventionObservation(const QString& summary, const QStringList& facts, const QStringList& tags,
                                         const QDateTime& occurredAt, const QDateTime& recordedAt)
{
    DatedObservation observation;
    observation.id = QUuid::createUuid();
    observation.occurredAt = occurredAt;
    observation.recordedAt = recordedAt;
    observation.summary = summary;
    observation.observedFacts = facts;
    observation.source = ObservationSource::intervention;
    observation.tags = tags;
    return observation;
}

// Provider and prompt are taken by value, so the coroutine's own frame keeps them alive while it
// waits for the reply. An error from the provider passes through to whoever awaits.
QCoro::Task<QString> ask(std::shared_ptr<LLMProvider> provider, QString prompt, int maxOutputTokens)
{
    LLMMessage message;
    message.role = LLMMessage::Role::user;
    message.content = prompt;
    auto task = provider->complete({message}, std::min(maxOutputTokens, maxCheckinTokens), checkinTemperature,
                                   LLMResponseFormat::text());
    const QString reply = co_await task;
    co_return Text::trimmed(reply);
}

} // namespace

CheckinDelivery::CheckinDelivery(const CoordinatorContext& context, FiredCallback onFired)
    : m_context(context), m_onFired(std::move(onFired))
{
}

QString CheckinDelivery::recentConversation(const QList<ChatMessage>& messages)
{
    QStringList lines;
    // The size is signed, so a short history cannot wrap around: 4 messages give -2, raised to 0,
    // and all four are used; 10 messages start at index 4.
    for (qsizetype i = std::max<qsizetype>(0, messages.size() - 6); i < messages.size(); ++i)
        lines << ChatMessage::roleRawValue(messages[i].role) + QStringLiteral(": ") + messages[i].text;
    return lines.join(QLatin1Char('\n'));
}

// Everything taken from the context is gathered before the model is awaited, and nothing of this
// object is touched afterwards. A step added after the wait would need an owner check like the one
// in checkDeadlineReminder.
QCoro::Task<QString> CheckinDelivery::composeIntervention(AccountabilityRule rule, double duration)
{
    auto provider = m_context.lanes->makeMainProvider();
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    const AppSettings settings = m_context.settings->settings();
    const QString memory = settings.memoryEnabled ? m_context.memory->residentMemory(10000) : QString();
    const QString recentChat = recentConversation(m_context.history->messages());
    std::optional<QString> priorOutcome;
    // Takes the first record, in the order the service lists them, that belongs to this rule and
    // already has an outcome; records still without a reaction are passed over. With none,
    // priorOutcome stays empty.
    for (const InterventionRecord& record : m_context.interventions->records()) {
        if (record.ruleID == rule.id && record.outcome) {
            priorOutcome = InterventionOutcomes::rawValue(*record.outcome);
            break;
        }
    }
    const auto& session = m_context.activity->currentSession();
    const QString appName = session ? session->applicationName : QStringLiteral("an app");
    const MainModelConfig config = m_context.settings->resolvedMainModel(m_context.currentEnvironment());
    // Whole minutes, cut off: 119 seconds count as 1, 59 as 0.
    const int minutes = int(duration / 60);
    const QString prompt = Prompts::intervention(rule, minutes, appName, settings.mode, memory, recentChat,
                                                 priorOutcome, settings.roles, settings.companionPersona);
    auto task = ask(provider, prompt, int(config.maxOutputTokens));
    QString text = co_await task;
    co_return text;
}

// The message carries the record's id, which ties the chat entry to its check-in, and the
// session's id when a daily session is active. The history is written directly, so the chat
// service is told to reload before the callback runs.
void CheckinDelivery::postToChat(const InterventionRecord& record)
{
    const auto session = m_context.sessions->activeSession();
    m_context.history->append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::assistant, record.message,
                                          m_context.now(), false,
                                          session ? std::optional<QUuid>(session->id) : std::nullopt, record.id));
    m_context.chat->reload();
    if (m_onFired)
        m_onFired(record.message);
}

// The observation is dated by the moment the check-in fired and recorded at `now`, which can be
// later because composing takes time.
void CheckinDelivery::deliver(const InterventionRecord& record, const QDateTime& now)
{
    m_context.usage->addIntervention();
    const DatedObservation observation = m_context.observations->add(
        interventionObservation(QStringLiteral("Accountability check-in: ") + record.message,
                                {QStringLiteral("Rule \"") + record.triggerType + QStringLiteral("\" fired"),
                                 QStringLiteral("Check-in delivered at ") + Dates::toStore(record.firedAt)},
                                {QStringLiteral("intervention")}, record.firedAt, now));
    m_context.sessions->linkObservation(observation.id);
    postToChat(record);
}

QCoro::Task<void> CheckinDelivery::checkDeadlineReminder(QDateTime now)
{
    const AppSettings settings = m_context.settings->settings();
    if (!settings.canvasDeadlineRemindersEnabled || !settings.roles.contains(AssistantRole::accountabilityPartner) ||
        settings.pausedIndefinitely || (settings.pausedUntil && *settings.pausedUntil > now) ||
        settings.mode == CoachMode::doNotDisturb || m_context.situational->suppressionUntil(now))
        co_return;

    const QList<ReferenceItem> items = m_context.reference->items(CanvasSyncLogic::deadlinesPath);
    const QList<ReferenceItem> candidates = CanvasSyncLogic::reminderCandidates(
        items, now, int(settings.canvasDeadlineReminderHours), m_context.canvas->state().remindedKeys);
    if (candidates.isEmpty())
        co_return;
    // One call sends at most one reminder; the other candidates stay unmarked, so a later call can
    // still pick them.
    const ReferenceItem item = candidates.first();
    const auto dueAt = CanvasSyncLogic::dueDate(item);
    if (!dueAt)
        co_return;
    const QString key = CanvasSyncLogic::reminderKey(item, now);
    // Marked before the wait, as a second check may run while the model is composing and would
    // otherwise pick the same item.
    m_context.canvas->markReminded(key);

    // Copied into the coroutine's frame, so that it can be tested after the wait without going
    // through m_context, which may be gone by then.
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    QString text;
    try {
        auto task = composeDeadlineCheckin(item, *dueAt, now, settings.mode);
        text = co_await task;
    } catch (const std::exception& error) {
        if (!owner)
            co_return;
        // Taking the mark back lets a later check try this deadline again. A missing main model
        // ends up here too, since composeDeadlineCheckin throws for it.
        m_context.canvas->unmarkReminded(key);
        Log::daror(QStringLiteral("canvas deadline check-in compose failed: ") +
                   m_context.withoutSecrets(QString::fromUtf8(error.what())));
        co_return;
    }
    if (!owner)
        co_return;

    // `now` is the moment the check began, not the end of composing, so the record and its
    // observation carry the same time.
    const InterventionRecord record =
        m_context.interventions->recordFired(QStringLiteral("canvas_deadline"), now, text);
    const DatedObservation observation = m_context.observations->add(
        interventionObservation(QStringLiteral("Canvas deadline check-in: ") + text,
                                {QStringLiteral("Deadline approaching: ") + item.title,
                                 QStringLiteral("Due ") + Dates::toStore(*dueAt) + QStringLiteral(", unsubmitted")},
                                {QStringLiteral("intervention"), QStringLiteral("canvas")}, now, now));
    m_context.sessions->linkObservation(observation.id);
    postToChat(record);
}

QCoro::Task<QString> CheckinDelivery::composeDeadlineCheckin(ReferenceItem item, QDateTime dueAt, QDateTime now,
                                                             CoachMode mode)
{
    auto provider = m_context.lanes->makeMainProvider();
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    const QString memory = m_context.memory->residentMemory(10000);
    const QString recentChat = recentConversation(m_context.history->messages());
    // Whole hours, cut off but never below 1: 3 hours 59 minutes give 3, while 30 minutes or a
    // date already past gives 1.
    const int hoursLeft = std::max<qint64>(1, now.secsTo(dueAt) / 3600);
    const auto course = item.details.find(QStringLiteral("course"));
    const QString courseText =
        course != item.details.end() ? course->second.displayString() : QStringLiteral("a course");
    const MainModelConfig config = m_context.settings->resolvedMainModel(m_context.currentEnvironment());
    const CompanionPersona persona = m_context.settings->settings().companionPersona;
    const QString prompt = Prompts::deadlineIntervention(item.title, courseText, m_context.formatting->deadline(dueAt),
                                                         hoursLeft, mode, memory, recentChat, persona);
    auto task = ask(provider, prompt, int(config.maxOutputTokens));
    QString text = co_await task;
    co_return text;
}

// A response is added to the summary after a colon; without one the summary ends with the outcome.
// The refresh comes last, so that the published state is read after the stores have changed.
QCoro::Task<void> CheckinDelivery::recordInterventionOutcome(QUuid recordID, InterventionOutcome outcome,
                                                             std::optional<QString> userResponse)
{
    m_context.interventions->recordOutcome(recordID, outcome, userResponse);
    QString summary = QStringLiteral("Check-in ") + InterventionOutcomes::rawValue(outcome);
    if (userResponse)
        summary += QStringLiteral(": ") + *userResponse;
    const QDateTime now = m_context.now();
    const DatedObservation observation = m_context.observations->add(
        interventionObservation(summary, {}, {QStringLiteral("intervention"), QStringLiteral("outcome")}, now, now));
    m_context.sessions->linkObservation(observation.id);
    auto refresh = m_context.refresh(m_context.now());
    co_await refresh;
}
