/*
 * Runs the librarian's model jobs and writes what they return into the memory stores. Each job
 * asks the hooks for a provider and a configuration, builds a prompt, sends it through send(), and
 * then parses the reply strictly with a fallback. Jobs are coroutines, so after each await they
 * check a lifetime watch before touching members, and those that write to memory also compare
 * m_eraseGeneration with the value taken at their start. Closeout and weekly rollup return a
 * locally computed result when the model gives none.
 */
#include "librarian/LibrarianService.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

#include "librarian/LibrarianReplies.h"
#include "librarian/LibrarianSchemas.h"
#include "llm/LLMMessage.h"
#include "llm/LLMReplies.h"
#include "llm/UsageCounter.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "prompts/Prompts.h"
#include "storage/JSONFileStore.h"
#include "util/Dates.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

// Upper size of the resident memory text put into the two extraction prompts.
constexpr int residentBudgetTokens = 10000;
// Stands in only for an absent value; a number given by the model, even 0, is passed on as it is.
constexpr qint64 defaultContextMinutes = 60;
constexpr double defaultPatternConfidence = 0.6;
constexpr int closeoutHighlightCount = 8;

// Holds back a store's writes for one synchronous run of changes and writes once at the end.
template <typename Store> class WriteBatch
{
public:
    // A null store is allowed and makes the whole batch a no-op.
    explicit WriteBatch(Store* store) : m_store(store)
    {
        if (m_store)
            m_store->beginBatch();
    }
    // Ending the batch in the destructor covers an exception or early exit as well. Keep co_await
    // out of the scope of a batch, or the store's writes would be held back for as long as the
    // coroutine is suspended.
    ~WriteBatch()
    {
        if (m_store)
            m_store->endBatch();
    }
    // A copy would call endBatch a second time for one beginBatch.
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

private:
    Store* m_store;
};

// Absent text and a name the enum does not know both come out as nullopt, so each caller chooses
// its default with a single value_or.
template <typename E> std::optional<E> word(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return Json::enumFromName<E>(*text);
}

// Gives one "[time] role: text" entry per message in window order, and an empty string for an
// empty window. Line breaks inside a message are kept.
QString conversationText(const QList<ChatMessage>& window)
{
    QStringList lines;
    lines.reserve(window.size());
    for (const ChatMessage& m : window)
        lines.append(QLatin1Char('[') + Dates::toStore(m.timestamp) + QLatin1String("] ") +
                     ChatMessage::roleRawValue(m.role) + QLatin1String(": ") + m.text);
    return lines.join(QLatin1Char('\n'));
}

// A reply's note after trimming and with its words turned into enums; the initial values are the
// defaults for keys the model left out or filled with unknown words.
struct ParsedNote
{
    QString text;
    MemoryCategory category = MemoryCategory::misc;
    MemoryKind kind = MemoryKind::fact;
    MemorySource source = MemorySource::librarianSynthesis;
    std::optional<double> confidence;
    bool isTemporary = false;
    // Zero means no expiry.
    double expiresInHours = 0;
};

struct ParsedObservation
{
    QString summary;
    QStringList observedFacts;
    std::optional<QString> inference;
    std::optional<QString> uncertainty;
    ObservationSource source = ObservationSource::librarianSynthesis;
    QStringList tags;
};

struct ParsedContext
{
    QString text;
    qint64 minutes = defaultContextMinutes;
    bool suppressInterventions = false;
};

struct ParsedExtraction
{
    QList<ParsedNote> notes;
    QList<ParsedObservation> observations;
    QList<LibrarianReplies::ReferenceItem> referenceItems;
    QList<LibrarianReplies::Section> proposedSections;
    QList<ParsedContext> temporaryContexts;
};

// A reply that cannot be decoded gives an empty result, the same as a reply with nothing in it, so
// callers cannot tell the two apart and store nothing in either case.
ParsedExtraction parseExtraction(const QString& reply)
{
    ParsedExtraction parsed;
    const auto decoded = LLMReplies::read<LibrarianReplies::Extraction>(reply);
    if (!decoded)
        return parsed;
    for (const auto& n : decoded->notes.value_or(QList<LibrarianReplies::Note>())) {
        ParsedNote note;
        note.text = Text::trimmed(n.text);
        // A blank text drops this one note; the rest of the reply is still used.
        if (note.text.isEmpty())
            continue;
        note.category = word<MemoryCategory>(n.category).value_or(MemoryCategory::misc);
        note.kind = word<MemoryKind>(n.kind).value_or(MemoryKind::fact);
        note.source = word<MemorySource>(n.source).value_or(MemorySource::librarianSynthesis);
        note.confidence = n.confidence;
        note.isTemporary = n.isTemporary.value_or(false);
        note.expiresInHours = n.expiresInHours.value_or(0);
        parsed.notes.append(note);
    }
    for (const auto& o : decoded->observations.value_or(QList<LibrarianReplies::Observation>())) {
        ParsedObservation observation;
        observation.summary = Text::trimmed(o.summary);
        if (observation.summary.isEmpty())
            continue;
        observation.observedFacts = o.observedFacts.value_or(QStringList());
        observation.inference = o.inference;
        observation.uncertainty = o.uncertainty;
        observation.source = word<ObservationSource>(o.source).value_or(ObservationSource::librarianSynthesis);
        observation.tags = o.tags.value_or(QStringList());
        parsed.observations.append(observation);
    }
    // Path and title are checked and kept exactly as written, without the trimming that notes,
    // observations and contexts get.
    for (const auto& item : decoded->referenceItems.value_or(QList<LibrarianReplies::ReferenceItem>()))
        if (!item.path.isEmpty() && !item.title.isEmpty())
            parsed.referenceItems.append(item);
    for (const auto& section : decoded->proposedSections.value_or(QList<LibrarianReplies::Section>()))
        if (!section.path.isEmpty() && !section.title.isEmpty())
            parsed.proposedSections.append(section);
    for (const auto& c : decoded->temporaryContext.value_or(QList<LibrarianReplies::TempContext>())) {
        ParsedContext context;
        context.text = Text::trimmed(c.text);
        if (context.text.isEmpty())
            continue;
        context.minutes = c.minutes.value_or(defaultContextMinutes);
        context.suppressInterventions = c.suppressInterventions.value_or(false);
        parsed.temporaryContexts.append(context);
    }
    return parsed;
}

// Builds a closeout from local data alone. Two user or assistant messages, one system message and
// ten observations give "2 chat turns, 10 observations recorded." followed by the first
// observation, with the last eight as highlights. It relies on the caller's list order for what
// counts as first and last.
DailyCloseout deterministicCloseout(const QList<ChatMessage>& window, const QList<DatedObservation>& observations)
{
    const auto turns = std::count_if(window.begin(), window.end(),
                                     [](const ChatMessage& m) { return m.role != ChatMessage::Role::system; });
    QString summary = QString::number(turns) + QLatin1String(" chat turns, ") + QString::number(observations.size()) +
                      QLatin1String(" observations recorded.");
    if (!observations.isEmpty())
        summary += QLatin1String(" First noted: ") + observations.first().summary;
    DailyCloseout closeout;
    closeout.summary = summary;
    // Starts at the eighth observation from the end: ten observations start at index 2. The size
    // is signed, so three observations give -5, which the maximum raises to 0.
    for (qsizetype i = std::max<qsizetype>(0, observations.size() - closeoutHighlightCount); i < observations.size();
         ++i)
        closeout.highlights.append(QLatin1Char('[') + Dates::toStore(observations.at(i).occurredAt) +
                                   QLatin1String("] ") + observations.at(i).summary);
    return closeout;
}

// All or nothing: without a usable summary the whole fallback is returned, never the reply's
// highlights combined with the fallback's summary.
DailyCloseout parseCloseout(const QString& reply, const DailyCloseout& fallback)
{
    const auto decoded = LLMReplies::read<LibrarianReplies::Closeout>(reply);
    if (!decoded || !decoded->dailySummary || decoded->dailySummary->isEmpty())
        return fallback;
    DailyCloseout closeout;
    closeout.summary = *decoded->dailySummary;
    closeout.highlights = decoded->chronologicalHighlights.value_or(QStringList());
    for (const auto& item : decoded->unfinishedIntent.value_or(QList<LibrarianReplies::IntentItem>())) {
        const QString text = Text::trimmed(item.text);
        if (text.isEmpty())
            continue;
        // An unknown or absent kind counts as a task, so the intent itself is not lost.
        closeout.unfinishedIntent.append({text, word<IntentKind>(item.kind).value_or(IntentKind::task)});
    }
    return closeout;
}

// Joins the daily summaries into dated lines. Highlights are appended day by day with repeats
// kept, while intents pass through a set, so one left open on three days is listed once and the
// output order is the set's, not the days'.
WeeklyRollupResult deterministicWeekly(const QList<PeriodSummary>& dailies)
{
    WeeklyRollupResult result;
    QStringList lines;
    std::set<QString, Text::ScalarLess> intent;
    for (const PeriodSummary& daily : dailies) {
        lines.append(QLatin1Char('[') + Dates::toStore(daily.startDate) + QLatin1String("] ") + daily.summary);
        result.highlights.append(daily.chronologicalHighlights);
        intent.insert(daily.unresolvedIntent.begin(), daily.unresolvedIntent.end());
    }
    result.summary = lines.join(QLatin1Char('\n'));
    for (const QString& entry : intent)
        result.unresolvedIntent.append(entry);
    return result;
}

// As with the closeout, an undecodable reply or an empty summary gives the entire fallback.
WeeklyRollupResult parseWeeklyRollup(const QString& reply, const WeeklyRollupResult& fallback)
{
    const auto decoded = LLMReplies::read<LibrarianReplies::Weekly>(reply);
    if (!decoded || !decoded->summary || decoded->summary->isEmpty())
        return fallback;
    return WeeklyRollupResult{*decoded->summary, decoded->chronologicalHighlights.value_or(QStringList()),
                              decoded->unresolvedIntent.value_or(QStringList())};
}

// The patterns begin with the existing ones in their old order and new ones follow;
// cleanupIfNeeded depends on this to find the new ones by index.
struct CleanedMemory
{
    QList<MemoryNote> notes;
    QList<PatternNote> patterns;
};

// Turns a clean-up reply into complete note and pattern lists. An undecodable reply returns the
// existing lists unchanged, so it cannot erase memory. Notes that the model left out are absent
// from the result; existing patterns are always carried over.
CleanedMemory parseCleanup(const QString& reply, const QList<MemoryNote>& existingNotes,
                           const QList<PatternNote>& existingPatterns, const QDateTime& now)
{
    const auto decoded = LLMReplies::read<LibrarianReplies::Cleanup>(reply);
    if (!decoded)
        return {existingNotes, existingPatterns};

    QHash<QString, qsizetype> existingByKey;
    existingByKey.reserve(existingNotes.size());
    // Walks backwards so that the earliest note wins when two share a normalized text: with equal
    // keys at 0 and 3, index 3 is inserted first and then overwritten by 0.
    for (qsizetype i = existingNotes.size() - 1; i >= 0; --i)
        existingByKey.insert(MemoryStore::normalizeText(existingNotes.at(i).text), i);

    CleanedMemory cleaned;
    QHash<QString, qsizetype> cleanedByKey;
    for (const auto& n : decoded->notes) {
        const QString text = Text::trimmed(n.text);
        if (text.isEmpty())
            continue;
        const QString key = MemoryStore::normalizeText(text);
        // The first of several reply notes with the same normalized text is kept and the later
        // ones are ignored.
        if (cleanedByKey.contains(key))
            continue;
        // Records the index the note is about to get. Both branches below append exactly one note,
        // and a path that skipped the append would make the later indices point at the wrong
        // notes.
        cleanedByKey.insert(key, cleaned.notes.size());
        const auto category = word<MemoryCategory>(n.category);
        const auto kind = word<MemoryKind>(n.kind);
        const auto found = existingByKey.constFind(key);
        if (found != existingByKey.constEnd()) {
            // A match keeps the stored note's id, text, times and counts. The model can change
            // only its category and kind, and only with a word the enum knows; its other values
            // are ignored here.
            MemoryNote kept = existingNotes.at(found.value());
            kept.category = category.value_or(kept.category);
            kept.kind = kind.value_or(kept.kind);
            cleaned.notes.append(kept);
            continue;
        }
        // Text that matches no existing note, including a rewording or a merge of several, becomes
        // a new note with a new id and a history that starts now.
        MemoryNote note;
        note.id = QUuid::createUuid();
        note.text = text;
        note.category = category.value_or(MemoryCategory::misc);
        note.kind = kind.value_or(MemoryKind::fact);
        note.source = word<MemorySource>(n.source).value_or(MemorySource::librarianSynthesis);
        note.confidence = n.confidence;
        note.createdAt = now;
        note.lastObservedAt = now;
        note.observationCount = 1;
        note.status = MemoryStatus::active;
        note.isTemporary = n.isTemporary.value_or(false);
        // Hours become milliseconds: 1.5 gives 5400000. Zero or less leaves the note without an
        // expiry.
        if (n.expiresInHours && *n.expiresInHours > 0)
            note.expiresAt = now.addMSecs(qint64(*n.expiresInHours * 3600.0 * 1000.0));
        cleaned.notes.append(note);
    }

    // Existing patterns go in first and the reply has no way to remove them.
    cleaned.patterns = existingPatterns;
    QSet<QString> patternKeys;
    for (const PatternNote& p : existingPatterns)
        patternKeys.insert(MemoryStore::normalizeText(p.text));
    for (const auto& p : decoded->patterns.value_or(QList<LibrarianReplies::Pattern>())) {
        QList<QUuid> evidenceIDs;
        for (const QString& evidence : p.evidenceNoteTexts.value_or(QStringList())) {
            const QString key = MemoryStore::normalizeText(evidence);
            // The cleaned notes are tried first, then the old ones, so a pattern may still cite a
            // note that this same reply merged or dropped. A text matching neither is skipped.
            if (const auto c = cleanedByKey.constFind(key); c != cleanedByKey.constEnd())
                evidenceIDs.append(cleaned.notes.at(c.value()).id);
            else if (const auto e = existingByKey.constFind(key); e != existingByKey.constEnd())
                evidenceIDs.append(existingNotes.at(e.value()).id);
        }
        // Cited texts that matched nothing do not count towards the two.
        if (evidenceIDs.size() < 2)
            continue;
        const QSet<QUuid> wanted(evidenceIDs.begin(), evidenceIDs.end());
        QList<MemoryNote> evidence;
        QSet<QUuid> taken;
        // The cleaned list comes first, so a note present in both is taken with its updated
        // category and kind; the taken set keeps the old copy from being added again.
        for (const QList<MemoryNote>* list : {static_cast<const QList<MemoryNote>*>(&cleaned.notes), &existingNotes})
            for (const MemoryNote& note : *list)
                if (wanted.contains(note.id) && !taken.contains(note.id)) {
                    taken.insert(note.id);
                    evidence.append(note);
                }
        // The model only proposes; the store's own promotion rule decides from the evidence notes.
        if (!MemoryStore::canPromotePattern(evidence, QTimeZone::systemTimeZone()))
            continue;
        const QString key = MemoryStore::normalizeText(p.text);
        // Skips a pattern whose text is already stored or came earlier in this reply, since each
        // accepted key joins the set.
        if (patternKeys.contains(key))
            continue;
        patternKeys.insert(key);
        PatternNote pattern;
        pattern.id = QUuid::createUuid();
        pattern.text = p.text;
        pattern.evidenceCount = 0;
        // The evidence cannot be empty here: at least two ids were matched, and each came from one
        // of the two lists just searched.
        pattern.firstObservedAt = evidence.first().createdAt;
        pattern.lastObservedAt = evidence.first().lastObservedAt;
        // The count adds up the observations behind the notes, not the notes: two notes observed 3
        // and 1 times give 4. The dates widen to the earliest creation and the latest observation.
        for (const MemoryNote& note : evidence) {
            pattern.evidenceCount += note.observationCount;
            pattern.firstObservedAt = std::min(pattern.firstObservedAt, note.createdAt);
            pattern.lastObservedAt = std::max(pattern.lastObservedAt, note.lastObservedAt);
        }
        pattern.sourceNoteIDs = evidenceIDs;
        pattern.confidence = p.confidence.value_or(defaultPatternConfidence);
        cleaned.patterns.append(pattern);
    }
    return cleaned;
}

} // namespace

// Used by config() when no configuration hook is set.
LibrarianModelConfig LibrarianService::builtInConfig()
{
    return LibrarianModelConfig{QStringLiteral("https://api.deepinfra.com/v1/openai"),
                                QStringLiteral("deepseek-ai/DeepSeek-V4-Flash"), 0.2, 1200};
}

LibrarianService::LibrarianService(MemoryStore& memory, ProviderHook providerProvider, ConfigHook configProvider,
                                   const Clock& clock)
    : m_memory(memory), m_providerProvider(std::move(providerProvider)), m_configProvider(std::move(configProvider)),
      m_clock(clock)
{
}

// Replaces both hooks and all optional collaborators together. A null store switches its part of
// the work off, and a null usage counter stops the counting. A job already under way looks at
// these members when it reaches them, so it may see the new ones.
void LibrarianService::configure(ProviderHook providerProvider, ConfigHook configProvider,
                                 ObservationStore* observations, ReferenceMemoryStore* reference,
                                 SituationalContextStore* situational, UsageCounter* usage,
                                 ObservationLinkHook observationLinkHook)
{
    m_providerProvider = std::move(providerProvider);
    m_configProvider = std::move(configProvider);
    m_observations = observations;
    m_reference = reference;
    m_situational = situational;
    m_usage = usage;
    m_observationLinkHook = std::move(observationLinkHook);
}

// Running jobs are not interrupted; their watches turn false and each one ends at its next check.
void LibrarianService::stop()
{
    m_lifetime.end();
}

QCoro::Task<std::shared_ptr<LLMProvider>> LibrarianService::provider()
{
    // A stopped librarian takes every job's no-provider path: nothing is sent.
    if (m_lifetime.ended() || !m_providerProvider)
        co_return std::shared_ptr<LLMProvider>();
    // A copy: configure() may replace the hook while it runs.
    const ProviderHook hook = m_providerProvider;
    auto task = hook();
    std::shared_ptr<LLMProvider> result = co_await task;
    co_return result;
}

// Does not look at the lifetime itself, so callers check their watch after awaiting it. The hook
// is copied for the same reason as in provider().
QCoro::Task<LibrarianModelConfig> LibrarianService::config()
{
    if (!m_configProvider)
        co_return builtInConfig();
    const ConfigHook hook = m_configProvider;
    auto task = hook();
    LibrarianModelConfig result = co_await task;
    co_return result;
}

// The factor scales the configured output limit to the size of the expected reply: 1 for
// extraction, 2 for closeout and weekly rollup, 3 for clean-up, which returns the notes
// themselves. A limit of 1000 thus allows a clean-up 3000.
LibrarianService::Call LibrarianService::jobCall(const LibrarianModelConfig& configuration, int tokenFactor,
                                                 QString prompt, QString schemaName, JSONValue::Object schema,
                                                 QString failureLine)
{
    Call call;
    call.prompt = std::move(prompt);
    call.maxTokens = tokenFactor * configuration.maxOutputTokens;
    call.temperature = configuration.temperature;
    call.schemaName = std::move(schemaName);
    call.schema = std::move(schema);
    call.failureLine = std::move(failureLine);
    return call;
}

// Gives the completion, or nullopt for a failure or a stop. A failure is recorded and logged here,
// so the jobs only have to return their fallback. The parameters are taken by value because the
// coroutine needs them after it suspends.
QCoro::Task<std::optional<LLMCompletion>> LibrarianService::send(std::shared_ptr<LLMProvider> provider, Call call)
{
    LLMMessage message;
    message.role = LLMMessage::Role::user;
    message.content = call.prompt;
    const QList<LLMMessage> messages{message};

    // Taken before the wait; after it, no member may be touched until this has been checked.
    const Lifetime::Watch alive = m_lifetime.watch();
    QString failure;
    try {
        // No retry once stopped: the job ends quietly below.
        auto task =
            LLMReplies::completeWithSchema(provider, messages, call.maxTokens, call.temperature, call.schemaName,
                                           call.schema, QStringLiteral("librarian"), [alive] { return bool(alive); });
        LLMCompletion completion = co_await task;
        if (!alive)
            co_return std::nullopt;
        // Tokens are counted as soon as a completion arrives, even if its text later proves
        // undecodable.
        recordUsage(completion);
        co_return completion;
    } catch (const std::exception& e) {
        // Only the message is taken out of the handler, so that the stop check below can come
        // before anything is recorded.
        failure = QString::fromStdString(e.what());
    }
    // Stopped while the model worked: the job ends quietly, its failure is the stop's own doing.
    if (!alive)
        co_return std::nullopt;

    markFailed(failure);
    Log::daror(call.failureLine + failure);
    co_return std::nullopt;
}

void LibrarianService::recordUsage(const LLMCompletion& completion)
{
    if (m_usage)
        m_usage->addLibrarianUsage(completion.promptTokens, completion.completionTokens);
}

// Marks a job whose model call came back, and clears the error left by an earlier one.
void LibrarianService::markRun()
{
    m_lastRunAt = m_clock.now();
    m_lastError.reset();
}

// Leaves m_lastRunAt alone, so it keeps the time of the last job that did get a completion.
void LibrarianService::markFailed(const QString& description)
{
    m_lastError = description;
}

// Extracts memory from a recent stretch of chat: hooks, prompt, model, then writeExtraction.
// Without a provider it returns an empty result and records neither a run nor an error.
QCoro::Task<LibrarianExtractionResult> LibrarianService::extractAfterTurn(QList<ChatMessage> window, QString situation,
                                                                          QStringList referencePaths,
                                                                          std::set<AssistantRole> roles)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    // Taken before the first await, so that an erase at any later point makes the reply stale and
    // writeExtraction discards it.
    const quint64 generation = m_eraseGeneration;
    auto providerTask = provider();
    std::shared_ptr<LLMProvider> llm = co_await providerTask;
    if (!alive || !llm)
        co_return LibrarianExtractionResult{};
    auto configTask = config();
    const LibrarianModelConfig configuration = co_await configTask;
    if (!alive)
        co_return LibrarianExtractionResult{};

    // Read after both hooks have finished, so the prompt shows the memory as it stands just before
    // sending.
    const QString memoryText = m_memory.residentMemory(residentBudgetTokens);
    const Call call = jobCall(configuration, 1,
                              Prompts::extraction(conversationText(window), situation, memoryText,
                                                  m_memory.isBelowSoftThreshold(), referencePaths, roles),
                              QStringLiteral("librarian_extraction"), LibrarianSchemas::extraction(),
                              QStringLiteral("librarian extraction failed: "));
    auto sendTask = send(llm, call);
    const std::optional<LLMCompletion> completion = co_await sendTask;
    if (!alive || !completion)
        co_return LibrarianExtractionResult{};
    auto writeTask = writeExtraction(completion->text, ExtractionKind::afterTurn, generation);
    const LibrarianExtractionResult result = co_await writeTask;
    if (!alive)
        co_return result;
    // Reached also when the reply was undecodable or discarded after an erase: the run counts,
    // with nothing added.
    markRun();
    co_return result;
}

// Follows the same path as extractAfterTurn, but takes its text from a meeting record and gathers
// the reference paths itself. Blank notes return before a provider is even asked for.
QCoro::Task<LibrarianExtractionResult> LibrarianService::ingestMeetingNotes(MeetingRecord record)
{
    const QString notes = Text::trimmed(record.finalNotes.value_or(QString()));
    if (notes.isEmpty())
        co_return LibrarianExtractionResult{};
    const Lifetime::Watch alive = m_lifetime.watch();
    const quint64 generation = m_eraseGeneration;
    auto providerTask = provider();
    std::shared_ptr<LLMProvider> llm = co_await providerTask;
    if (!alive || !llm)
        co_return LibrarianExtractionResult{};
    auto configTask = config();
    const LibrarianModelConfig configuration = co_await configTask;
    if (!alive)
        co_return LibrarianExtractionResult{};

    const QString label =
        record.appName + QLatin1String(", ") + QString::number(record.durationSeconds / 60) + QLatin1String(" min");
    // Stays empty when there is no reference store.
    QStringList paths;
    if (m_reference)
        for (const TOCEntry& entry : m_reference->tableOfContents().entries)
            paths.append(entry.path);
    const Call call =
        jobCall(configuration, 1,
                Prompts::meetingNotesExtraction(notes, label, m_memory.residentMemory(residentBudgetTokens),
                                                m_memory.isBelowSoftThreshold(), paths),
                QStringLiteral("meeting_notes_extraction"), LibrarianSchemas::extraction(),
                QStringLiteral("librarian meeting-notes ingestion failed: "));
    auto sendTask = send(llm, call);
    const std::optional<LLMCompletion> completion = co_await sendTask;
    if (!alive || !completion)
        co_return LibrarianExtractionResult{};
    auto writeTask = writeExtraction(completion->text, ExtractionKind::meetingNotes, generation);
    const LibrarianExtractionResult result = co_await writeTask;
    if (!alive)
        co_return result;
    markRun();
    co_return result;
}

// Writes one reply into the stores in turn, each in its own batch, and counts what was really
// added. All writes happen before the first await, so nothing on this thread can come between
// them; only the linking at the end suspends.
QCoro::Task<LibrarianExtractionResult> LibrarianService::writeExtraction(QString reply, ExtractionKind kind,
                                                                         quint64 generation)
{
    const Lifetime::Watch alive = m_lifetime.watch();
    LibrarianExtractionResult result;
    // The memory was erased after the prompt was built; writing now would bring back what the
    // user's erase removed.
    if (generation != m_eraseGeneration)
        co_return result;
    const ParsedExtraction parsed = parseExtraction(reply);
    const bool meeting = kind == ExtractionKind::meetingNotes;
    // One timestamp serves every record of this reply.
    const QDateTime now = m_clock.now();

    {
        WriteBatch batch(&m_memory);
        for (const ParsedNote& note : parsed.notes) {
            std::optional<QDateTime> expiresAt;
            if (note.expiresInHours > 0)
                expiresAt = now.addMSecs(qint64(note.expiresInHours * 3600.0 * 1000.0));
            // Notes from a meeting are marked as such whatever source the model named.
            const auto added = m_memory.addNote(note.text, note.category, note.kind,
                                                meeting ? MemorySource::meetingNotes : note.source, note.confidence,
                                                note.isTemporary, expiresAt, now);
            // Only a newly added note is counted; any other outcome of addNote leaves the count
            // alone.
            if (added && added->kind == MemoryStore::AddNoteResult::Kind::added)
                ++result.notesAdded;
        }
    }

    // Stays empty without an observation store, and the linking loop then has nothing to do.
    QList<QUuid> observationIDs;
    if (m_observations) {
        WriteBatch batch(m_observations);
        for (const ParsedObservation& o : parsed.observations)
            observationIDs.append(
                m_observations
                    ->add(o.summary, o.observedFacts, o.inference, o.uncertainty, o.source, o.tags, {}, {}, now, now)
                    .id);
        result.observationsAdded = observationIDs.size();
    }

    if (m_reference) {
        WriteBatch batch(m_reference);
        for (const auto& parsedItem : parsed.referenceItems) {
            ReferenceItem item;
            item.id = QUuid::createUuid();
            item.path = parsedItem.path;
            item.title = parsedItem.title;
            item.summary = parsedItem.summary;
            item.details = parsedItem.details.value_or(JSONValue::Object());
            item.source = meeting ? QStringLiteral("meetingNotes") : QStringLiteral("librarian");
            item.createdAt = now;
            item.updatedAt = now;
            // Counted only when the store reports success.
            if (m_reference->upsertItem(item))
                ++result.referenceItemsAdded;
        }
        for (const auto& section : parsed.proposedSections)
            if (m_reference->proposeSection(section.path, section.title, section.summary.value_or(QString())))
                ++result.sectionsProposed;
    }

    // Temporary contexts are stored only after a chat turn; those in a meeting reply are ignored.
    if (!meeting && m_situational) {
        WriteBatch batch(m_situational);
        for (const ParsedContext& c : parsed.temporaryContexts)
            m_situational->add(c.text, c.minutes, std::nullopt, c.suppressInterventions, now);
    }

    // Linking comes after the stores are written, so a slow hook holds back no store's write.
    for (const QUuid& id : observationIDs) {
        // Checked again for each id, because the previous hook suspended and a stop, an erase or a
        // configure() may have happened since. After an erase the remaining ids no longer belong
        // to the current memory.
        if (!alive || generation != m_eraseGeneration || !m_observationLinkHook)
            break;
        // The copy keeps the callable alive if configure() replaces the member during the wait.
        const ObservationLinkHook hook = m_observationLinkHook;
        auto linkTask = hook(id);
        co_await linkTask;
    }
    co_return result;
}

// Summarises a day with the model and returns the deterministic closeout on every path where the
// model gives nothing usable, so the caller gets a result even after a stop.
QCoro::Task<DailyCloseout> LibrarianService::closeDailySession(DailySession session, QList<ChatMessage> window,
                                                               QList<DatedObservation> observations,
                                                               QString activitySummary, QStringList previousIntent)
{
    const DailyCloseout fallback = deterministicCloseout(window, observations);
    const Lifetime::Watch alive = m_lifetime.watch();
    auto providerTask = provider();
    std::shared_ptr<LLMProvider> llm = co_await providerTask;
    if (!alive || !llm)
        co_return fallback;
    auto configTask = config();
    const LibrarianModelConfig configuration = co_await configTask;
    if (!alive)
        co_return fallback;

    QStringList observationLines;
    for (const DatedObservation& o : observations)
        observationLines.append(QLatin1Char('[') + Dates::toStore(o.occurredAt) + QLatin1String("] ") + o.summary);
    const Call call = jobCall(configuration, 2,
                              Prompts::dailyCloseout(session.dayKey, conversationText(window),
                                                     observationLines.join('\n'), activitySummary, previousIntent),
                              QStringLiteral("daily_closeout"), LibrarianSchemas::dailyCloseout(),
                              QStringLiteral("librarian closeout failed: "));
    auto sendTask = send(llm, call);
    const std::optional<LLMCompletion> completion = co_await sendTask;
    if (!alive || !completion)
        co_return fallback;
    // Comes before parsing, so an undecodable reply counts as a run although the fallback is
    // returned.
    markRun();
    co_return parseCloseout(completion->text, fallback);
}

// Condenses daily summaries into a weekly one, with the same fallback scheme as closeDailySession.
QCoro::Task<WeeklyRollupResult> LibrarianService::weeklyRollup(QList<PeriodSummary> dailies)
{
    const WeeklyRollupResult fallback = deterministicWeekly(dailies);
    const Lifetime::Watch alive = m_lifetime.watch();
    auto providerTask = provider();
    std::shared_ptr<LLMProvider> llm = co_await providerTask;
    if (!alive || !llm)
        co_return fallback;
    auto configTask = config();
    const LibrarianModelConfig configuration = co_await configTask;
    if (!alive)
        co_return fallback;

    // Each day becomes a "## date" block with its summary; the highlights and unresolved lines
    // appear only when they have entries, joined by " | ".
    QStringList blocks;
    for (const PeriodSummary& daily : dailies) {
        QString block = QLatin1String("## ") + Dates::toStore(daily.startDate) + QLatin1Char('\n') + daily.summary;
        if (!daily.chronologicalHighlights.isEmpty())
            block += QLatin1String("\nhighlights: ") + daily.chronologicalHighlights.join(QLatin1String(" | "));
        if (!daily.unresolvedIntent.isEmpty())
            block += QLatin1String("\nunresolved: ") + daily.unresolvedIntent.join(QLatin1String(" | "));
        blocks.append(block);
    }
    const Call call = jobCall(configuration, 2, Prompts::weeklyRollup(blocks.join(QLatin1String("\n\n"))),
                              QStringLiteral("weekly_rollup"), LibrarianSchemas::weeklyRollup(),
                              QStringLiteral("librarian weekly rollup failed: "));
    auto sendTask = send(llm, call);
    const std::optional<LLMCompletion> completion = co_await sendTask;
    if (!alive || !completion)
        co_return fallback;
    markRun();
    co_return parseWeeklyRollup(completion->text, fallback);
}

// Lets the model tidy the whole memory. It takes a snapshot, sends it, and merges the reply with
// the memory as it is by then, since the user may have gone on working during the call.
QCoro::Task<void> LibrarianService::cleanupIfNeeded()
{
    // One clean-up at a time: a second one would send the same snapshot again and race the first's result.
    if (m_cleanupRunning)
        co_return;
    if (!m_memory.shouldRunCleanup(m_clock.now()))
        co_return;
    const Lifetime::Watch alive = m_lifetime.watch();
    // Set before the first await, so a second call that arrives while this one is suspended is
    // turned away.
    LifetimeFlag running(alive, m_cleanupRunning);
    const quint64 generation = m_eraseGeneration;
    auto providerTask = provider();
    std::shared_ptr<LLMProvider> llm = co_await providerTask;
    if (!alive || !llm)
        co_return;
    auto configTask = config();
    const LibrarianModelConfig configuration = co_await configTask;
    if (!alive)
        co_return;

    // Every note as it stood, to tell afterwards which ones changed while the model worked.
    const QList<MemoryNote> before = m_memory.allNotes(true);
    // This is the list the model sees and the one parseCleanup matches against. No await separates
    // it from the list above, so both show the same moment.
    const QList<MemoryNote> snapshotNotes = m_memory.allNotes(false);
    const QList<PatternNote> snapshotPatterns = m_memory.data().patterns;
    QJsonArray notesJson;
    for (const MemoryNote& note : snapshotNotes)
        notesJson.append(Json::encode(note));
    const QJsonObject snapshot{{QStringLiteral("notes"), notesJson},
                               {QStringLiteral("patterns"), Json::encode(snapshotPatterns)}};
    const QString snapshotText = QString::fromUtf8(JSONFileStore::encode(snapshot));

    const Call call = jobCall(configuration, 3, Prompts::cleanup(snapshotText), QStringLiteral("memory_cleanup"),
                              LibrarianSchemas::cleanup(), QStringLiteral("librarian cleanup failed: "));
    auto sendTask = send(llm, call);
    const std::optional<LLMCompletion> completion = co_await sendTask;
    if (!alive || !completion)
        co_return;
    // After an erase the reply describes memory that is gone. The run is recorded, but
    // m_lastCleanupAt does not move because nothing was applied.
    if (generation != m_eraseGeneration) {
        markRun();
        co_return;
    }

    const QDateTime now = m_clock.now();
    CleanedMemory cleaned = parseCleanup(completion->text, snapshotNotes, snapshotPatterns, now);

    // Only the notes the model saw are reconciled. A note added, reinforced, corrected or otherwise changed
    // while it worked stays as it is now; one deleted meanwhile stays deleted.
    QHash<QUuid, const MemoryNote*> beforeByID;
    // The maps point into the before and current lists, which are const and live to the end of the
    // coroutine, so the pointers stay valid.
    for (const MemoryNote& note : before)
        beforeByID.insert(note.id, &note);
    const QList<MemoryNote> current = m_memory.allNotes(true);
    QHash<QUuid, const MemoryNote*> currentByID;
    QSet<QUuid> changed;
    QSet<QString> changedKeys;
    for (const MemoryNote& note : current) {
        currentByID.insert(note.id, &note);
        const MemoryNote* old = beforeByID.value(note.id);
        // A note counts as changed if it is new since the snapshot or differs from its old copy in
        // anything operator== compares.
        if (!old || !(*old == note)) {
            changed.insert(note.id);
            // The texts are kept too, because a new note from the reply has a fresh id and can be
            // recognised as a duplicate only by its text.
            changedKeys.insert(MemoryStore::normalizeText(note.text));
        }
    }
    QList<MemoryNote> notes;
    notes.reserve(cleaned.notes.size());
    for (const MemoryNote& note : std::as_const(cleaned.notes)) {
        // A known id means the reply kept an existing note. If it was deleted meanwhile it is
        // skipped, if it was edited the stored version wins, and otherwise the cleaned version is
        // taken.
        if (beforeByID.contains(note.id)) {
            const MemoryNote* stored = currentByID.value(note.id);
            if (!stored)
                continue;
            notes.append(changed.contains(note.id) ? *stored : note);
        } else if (!changedKeys.contains(MemoryStore::normalizeText(note.text))) {
            // A note the model created is taken only if no note added or edited during the call
            // has the same normalized text.
            notes.append(note);
        }
    }
    // Patterns stored meanwhile stay; the reply's new ones join them unless one of the same text exists.
    QList<PatternNote> patterns = m_memory.data().patterns;
    QSet<QString> patternKeys;
    for (const PatternNote& p : patterns)
        patternKeys.insert(MemoryStore::normalizeText(p.text));
    // parseCleanup puts the snapshot's patterns first, so with 4 in the snapshot and 6 in the
    // result only indices 4 and 5 are new. Starting there also keeps a pattern deleted meanwhile
    // from coming back.
    for (qsizetype i = snapshotPatterns.size(); i < cleaned.patterns.size(); ++i) {
        const PatternNote& p = cleaned.patterns.at(i);
        if (!patternKeys.contains(MemoryStore::normalizeText(p.text)))
            patterns.append(p);
    }

    {
        WriteBatch batch(&m_memory);
        // Notes added during the call are in changed but not in notes, so the set goes along to
        // tell them from notes the model left out.
        m_memory.applyCleanup(notes, patterns, now, changed);
    }
    // Also reached after an undecodable reply, where the merged lists carry the notes over without
    // any change from the model.
    m_lastCleanupAt = m_clock.now();
    markRun();
}
