/*
 * Runs the model's tool calls one after another and turns each into a text result. A call passes
 * from executeAll to execute, which checks the role for gated tools, then to run, which finds the
 * handler in the tools table and gives it the arguments and the current retrieval service.
 * Handlers read arguments with the helpers at the top, ask a store, service or provider, and
 * render plain text; an exception becomes an error result in execute. Refused calls are logged
 * too. The setters replace empty providers with fallbacks, so handlers call them unchecked.
 */
#include "librarian/NativeMemoryToolExecutor.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceItem.h"
#include "models/IDPrefix.h"
#include "util/Dates.h"
#include "util/Text.h"
#include "util/Uuids.h"

namespace {

// Sent as a result with ok false but without the "error: " prefix, because nothing failed.
const QString accountabilityRefusal =
    QStringLiteral("refused: accountability partner role is off — activity data unavailable");

// Failures of the call itself (as opposed to the retrieval's); what() is the text after "error: ".
class ArgError : public std::runtime_error
{
public:
    // Also used for an argument that is present but has the wrong type or is empty; see stringArg.
    static ArgError missing(const QString& key)
    {
        return ArgError(QStringLiteral("missing required argument: ") + key);
    }
    static ArgError badDate(const QString& text) { return ArgError(QStringLiteral("not an ISO-8601 date: ") + text); }
    static ArgError unknownTool(const QString& name) { return ArgError(QStringLiteral("unknown tool: ") + name); }

private:
    // The text travels as UTF-8 in what(), and execute turns it back with fromStdString, so a tool
    // name or date outside ASCII survives.
    explicit ArgError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

// The pointer reaches into args and is valid only while that object lives unchanged. Null means
// the key is absent; a JSON null comes back as a value and then fails the type checks of the
// callers.
const JSONValue* argument(const JSONValue::Object& args, const QString& key)
{
    const auto it = args.find(key);
    return it == args.end() ? nullptr : &it->second;
}

// Absent, not a string and empty all count as missing: a path given as the number 7 throws the
// same error as no path at all.
QString stringArg(const JSONValue::Object& args, const QString& key)
{
    const JSONValue* value = argument(args, key);
    if (!value || !value->isString() || value->stringValue().isEmpty())
        throw ArgError::missing(key);
    return value->stringValue();
}

// The same test as stringArg, but a value that fails it is treated as not given, so a wrongly
// typed optional argument does not fail the call.
std::optional<QString> optionalStringArg(const JSONValue::Object& args, const QString& key)
{
    const JSONValue* value = argument(args, key);
    if (!value || !value->isString() || value->stringValue().isEmpty())
        return std::nullopt;
    return value->stringValue();
}

// Gives nothing when the key is absent or not an array, which differs from an empty list:
// searchReference passes that difference on, while the other callers fold both into an empty list.
// Elements that are not strings are dropped, so an array of "a", 3 and "b" gives "a" and "b".
std::optional<QStringList> stringArrayArg(const JSONValue::Object& args, const QString& key)
{
    const JSONValue* value = argument(args, key);
    if (!value || !value->isArray())
        return std::nullopt;
    QStringList strings;
    for (const JSONValue& element : value->arrayValue())
        if (element.isString())
            strings.append(element.stringValue());
    return strings;
}

// A number written as a string, such as "50", does not count, and the caller's default applies.
std::optional<double> numberArg(const JSONValue::Object& args, const QString& key)
{
    const JSONValue* value = argument(args, key);
    if (!value || !value->isNumber())
        return std::nullopt;
    return value->numberValue();
}

// A whole base-10 number, optionally signed; the whole piece must be digits, so "07T10" is no number.
std::optional<qint64> strictInteger(QStringView piece)
{
    qsizetype i = 0;
    bool negative = false;
    if (!piece.isEmpty() && (piece[0] == QLatin1Char('+') || piece[0] == QLatin1Char('-'))) {
        negative = piece[0] == QLatin1Char('-');
        i = 1;
    }
    // Covers an empty piece as well as a lone sign, neither of which has a digit.
    if (i == piece.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < piece.size(); ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Tested before multiplying, because signed overflow is undefined. The largest qint64 is
        // 9223372036854775807: a value of 922337203685477580 may still take the digit 7, but for
        // the digit 8 the bound drops to 922337203685477579 and the piece is refused.
        if (value > (std::numeric_limits<qint64>::max() - (c - u'0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - u'0');
    }
    return negative ? -value : value;
}

// The internet date-time form, with or without a fraction of a second, "Z" or a numeric offset.
std::optional<QDateTime> internetDateTime(const QString& text)
{
    // The zone is required. 2024-05-07T10:00:00 without "Z" or an offset does not match, and as
    // dayOnly refuses it too, optionalDateArg reports it as a bad date.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.([0-9]+))?(Z|[+-][0-9]{2}:[0-9]{2})$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Padding before the cut turns a fraction of any length into milliseconds: "5" becomes "5000"
    // and then 500, "1239" becomes 123, and an absent fraction becomes 0. Digits past the third
    // are cut, not rounded.
    const QString fraction = (match.captured(7) + QStringLiteral("000")).left(3);
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    // The pattern checks only the number of digits, so a day such as 2024-02-30 or an hour of 25
    // is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, QTimeZone::utc());
    const QStringView zone = match.capturedView(8);
    if (zone != u"Z") {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        // The pattern would also let an offset like +99:99 through.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The fields were read as if they were UTC, so the offset has to be taken away:
        // 12:00+02:00 has an offset of 7200 seconds and becomes 10:00 UTC.
        const int offset = (hours * 3600 + minutes * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
        result = result.addSecs(-offset);
    }
    return result;
}

// Reads a plain day as midnight UTC at its start: 2024-05-07 gives 2024-05-07 00:00. Pieces that
// are not whole numbers are dropped before the count, so 2024-05-07T10 leaves two numbers and is
// refused.
std::optional<QDateTime> dayOnly(const QString& text)
{
    std::vector<qint64> numbers;
    for (const QStringView piece : QStringView(text).split(QLatin1Char('-'), Qt::SkipEmptyParts))
        if (const std::optional<qint64> n = strictInteger(piece))
            numbers.push_back(*n);
    if (numbers.size() != 3)
        return std::nullopt;
    // QDate takes int; a larger number would be narrowed to a different one, which could then pass
    // as a valid date.
    const auto fits = [](qint64 n) {
        return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
    };
    if (!fits(numbers[0]) || !fits(numbers[1]) || !fits(numbers[2]))
        return std::nullopt;
    const QDate date{int(numbers[0]), int(numbers[1]), int(numbers[2])};
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), QTimeZone::utc());
}

// Gives nothing when no date was sent, but throws on text that is no date, so a mistyped bound is
// reported to the model instead of quietly widening the search. The full form is tried first, then
// the plain day.
std::optional<QDateTime> optionalDateArg(const JSONValue::Object& args, const QString& key)
{
    const JSONValue* value = argument(args, key);
    if (!value || !value->isString() || value->stringValue().isEmpty())
        return std::nullopt;
    const QString text = value->stringValue();
    if (std::optional<QDateTime> date = internetDateTime(text))
        return date;
    if (std::optional<QDateTime> date = dayOnly(text))
        return date;
    throw ArgError::badDate(text);
}

QString isoForm(const QDateTime& date)
{
    return Dates::toStore(date);
}

// The short form the model sees in listings and can send back; expandPeriod resolves it to a full
// id.
QString idLabel(const QUuid& id)
{
    return QStringLiteral("[id:") + IDPrefix::shortId(id) + QLatin1Char(']');
}

QString periodWord(PeriodType type)
{
    return type == PeriodType::week ? QStringLiteral("week") : QStringLiteral("day");
}

QString period(const PeriodSummary& summary)
{
    return isoForm(summary.startDate) + QStringLiteral(" → ") + isoForm(summary.endDate);
}

// Lines joined by "\n", collected only until the text surely holds more characters than a result keeps: a
// line break always ends a character, so the lines' own character counts add up to a lower bound of the whole,
// and everything after the first maxResultCharacters + 1 characters would be cut anyway.
class BoundedLines
{
public:
    bool full() const { return m_lowerBound > NativeMemoryToolExecutor::maxResultCharacters; }
    void append(const QString& line)
    {
        // The line that crosses the limit is still kept whole, and only the lines after it are
        // dropped. The exact cut is made in execute.
        if (full())
            return;
        // Counts lines instead of testing the text for emptiness, so an empty first line still
        // gets its break.
        if (m_lines > 0)
            m_text += QLatin1Char('\n');
        m_text += line;
        ++m_lines;
        m_lowerBound += Text::graphemeCount(line);
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
    qsizetype m_lines = 0;
    qsizetype m_lowerBound = 0;
};

// Writes a head line, then a further line only for each part that is present. The label on the
// inference keeps the model from reading a conclusion as something observed.
QString renderObservation(const DatedObservation& observation)
{
    QString text = QStringLiteral("- ") + idLabel(observation.id) + QStringLiteral(" [") +
                   isoForm(observation.occurredAt) + QStringLiteral("] ") + observation.summary +
                   QStringLiteral(" (source: ") + Json::enumName(observation.source) + QLatin1Char(')');
    if (!observation.observedFacts.isEmpty())
        text += QStringLiteral("\n  facts: ") + observation.observedFacts.join(QStringLiteral("; "));
    if (observation.inference)
        text += QStringLiteral("\n  inference (not established fact): ") + *observation.inference;
    if (observation.uncertainty)
        text += QStringLiteral("\n  uncertainty: ") + *observation.uncertainty;
    return text;
}

// Goes from condensed to detailed: the period's own summary, its highlights, its days, and the raw
// observations last. When the text is too long, the cut therefore takes the raw detail first.
QString renderExpanded(const ExpandedPeriod& expanded)
{
    BoundedLines lines;
    lines.append(QStringLiteral("# ") + periodWord(expanded.summary.periodType) + QStringLiteral(" summary ") +
                 period(expanded.summary));
    lines.append(expanded.summary.summary);
    if (!expanded.summary.chronologicalHighlights.isEmpty())
        lines.append(QStringLiteral("highlights: ") +
                     expanded.summary.chronologicalHighlights.join(QStringLiteral(" | ")));
    for (const PeriodSummary& daily : expanded.dailySummaries)
        lines.append(QStringLiteral("## day ") + isoForm(daily.startDate) + QStringLiteral(": ") + daily.summary);
    if (!expanded.observations.isEmpty()) {
        lines.append(QStringLiteral("## raw observations"));
        for (const DatedObservation& observation : expanded.observations) {
            // append would ignore the remaining blocks anyway; leaving the loop saves the work of
            // rendering them.
            if (lines.full())
                break;
            lines.append(renderObservation(observation));
        }
    }
    return lines.text();
}

QString referenceLine(const ReferenceItem& item)
{
    QString line = QStringLiteral("- ") + idLabel(item.id) + QStringLiteral(" [") + item.path + QStringLiteral("] ") +
                   item.title + QStringLiteral(": ") + item.summary;
    if (item.details.empty())
        return line;
    std::vector<std::pair<const QString*, const JSONValue*>> details;
    for (const auto& [key, value] : item.details)
        details.emplace_back(&key, &value);
    // Sorting pointers avoids copying keys and values, and the fixed key order makes the line
    // independent of the order in which the details are stored.
    std::stable_sort(details.begin(), details.end(),
                     [](const auto& a, const auto& b) { return ReferenceMemory::codePointLess(*a.first, *b.first); });
    QStringList parts;
    for (const auto& [key, value] : details)
        parts.append(*key + QLatin1Char('=') + value->displayString());
    return line + QStringLiteral(" [") + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Builds the one-line form of the arguments for the log, with keys ordered as in referenceLine. A
// call without arguments gives an empty text. The log keeps this text and not the argument object.
QString argsSummary(const JSONValue::Object& args)
{
    std::vector<std::pair<const QString*, const JSONValue*>> entries;
    for (const auto& [key, value] : args)
        entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return ReferenceMemory::codePointLess(*a.first, *b.first); });
    QStringList parts;
    for (const auto& [key, value] : entries)
        parts.append(*key + QLatin1Char('=') + value->displayString());
    return parts.join(QStringLiteral(", "));
}

// Turns an absent service into an exception that execute reports as "error: memory retrieval
// unavailable". Handlers that do not call this, such as findNotes and rulesList, work without a
// service.
MemoryRetrievalService& available(const std::shared_ptr<MemoryRetrievalService>& retrieval)
{
    if (!retrieval)
        throw std::runtime_error("memory retrieval unavailable");
    return *retrieval;
}

// The by-value parameter lives in the coroutine's own frame, so the text stays valid even if the
// provider that started it is replaced.
QCoro::Task<QString> fixedText(QString text)
{
    co_return text;
}

NativeMemoryToolExecutor::TextProvider fixedProvider(const QString& text)
{
    return [text]() { return fixedText(text); };
}

const QString appDataUnavailable = QStringLiteral("(app data tools unavailable)");

QCoro::Task<void> ignoreObservation(DatedObservation)
{
    co_return;
}

// Used until a roles provider is installed: the partner role counts as on, so the gated tools are
// open by default.
QCoro::Task<std::set<AssistantRole>> defaultRoles()
{
    co_return std::set<AssistantRole>{AssistantRole::accountabilityPartner};
}

} // namespace

NativeMemoryToolExecutor::NativeMemoryToolExecutor(std::shared_ptr<MemoryRetrievalService> retrieval,
                                                   ObservationStore& observations, MemoryStore& memory,
                                                   ObservationHook addObservationHook, TextProvider rulesProvider,
                                                   TextProvider interventionsProvider, const Clock& clock)
    : m_retrieval(std::move(retrieval)), m_observations(observations), m_memory(memory), m_clock(clock)
{
    // Going through the setters gives each empty provider its fallback from the start. Handlers
    // rely on that, since calling an empty std::function throws.
    setProviders(std::move(rulesProvider), std::move(interventionsProvider), std::move(addObservationHook));
    setAppDataProviders({}, {}, {});
    setRolesProvider({});
}

// A call already under way keeps the old service through the copy made in run. Null is accepted:
// tools that need the service then answer with the error from available.
void NativeMemoryToolExecutor::swapRetrieval(std::shared_ptr<MemoryRetrievalService> retrieval)
{
    m_retrieval = std::move(retrieval);
}

// Replaces all three at once. An empty argument installs the fallback; it does not keep the
// provider set earlier.
void NativeMemoryToolExecutor::setProviders(TextProvider rulesProvider, TextProvider interventionsProvider,
                                            ObservationHook observationHook)
{
    m_rulesProvider = rulesProvider ? std::move(rulesProvider) : fixedProvider(QStringLiteral("(rules unavailable)"));
    m_interventionsProvider = interventionsProvider ? std::move(interventionsProvider)
                                                    : fixedProvider(QStringLiteral("(interventions unavailable)"));
    m_addObservationHook = observationHook ? std::move(observationHook) : ObservationHook(ignoreObservation);
}

// As in setProviders, an empty argument resets its provider. The fallback answers with a notice as
// ordinary text, so such a call still ends with ok true.
void NativeMemoryToolExecutor::setAppDataProviders(TextProvider listSources, ListFilesProvider listFiles,
                                                   ReadFileProvider readFile)
{
    m_appListSourcesProvider = listSources ? std::move(listSources) : fixedProvider(appDataUnavailable);
    m_appListFilesProvider =
        listFiles ? std::move(listFiles)
                  : ListFilesProvider([](QString, std::optional<QString>) { return fixedText(appDataUnavailable); });
    m_appReadFileProvider =
        readFile ? std::move(readFile)
                 : ReadFileProvider([](QString, QString, std::optional<int>) { return fixedText(appDataUnavailable); });
}

void NativeMemoryToolExecutor::setRolesProvider(RolesProvider rolesProvider)
{
    m_rolesProvider = rolesProvider ? std::move(rolesProvider) : RolesProvider(defaultRoles);
}

QList<MemoryToolLogEntry> NativeMemoryToolExecutor::recentLog(int limit) const
{
    if (limit <= 0)
        return {};
    // Gives the newest entries, the oldest of them first. With 5 entries and a limit of 2, mid(3)
    // returns the last two; a limit above the log's size starts at 0 and returns them all.
    return m_log.mid(std::max<qsizetype>(0, m_log.size() - limit));
}

// Each call ends before the next begins, so a later call can build on what an earlier one stored,
// such as an observation just added. The list is taken by value because it is read again after
// each await.
QCoro::Task<QList<MemoryToolResult>> NativeMemoryToolExecutor::executeAll(QList<MemoryToolCall> calls)
{
    QList<MemoryToolResult> results;
    results.reserve(calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (i < maxCallsPerRequest) {
            QCoro::Task<MemoryToolResult> pending = execute(calls[i]);
            results.append(co_await pending);
            continue;
        }
        // A call past the limit still gets a result and a log entry, which keeps results in step
        // with calls, but it does not reach execute and its tool does not run.
        const MemoryToolResult refused{
            calls[i].name, false, QStringLiteral("refused: max %1 tool calls per request").arg(maxCallsPerRequest)};
        record(calls[i], refused);
        results.append(refused);
    }
    co_return results;
}

// ok starts as false and turns true only once run has delivered its text, so a refusal or an
// exception at any step ends as a failed result.
QCoro::Task<MemoryToolResult> NativeMemoryToolExecutor::execute(MemoryToolCall call)
{
    // These names must match the keys in tools: a tool renamed there but not here would run
    // without the role check.
    static const QSet<QString> accountabilityGatedTools{QStringLiteral("memory_get_active_context"),
                                                        QStringLiteral("interventions_recent")};
    MemoryToolResult result{call.name, false, QString()};
    bool refused = false;
    try {
        if (accountabilityGatedTools.contains(call.name)) {
            // Asked afresh for every gated call: the user may switch the role off mid-conversation.
            RolesProvider rolesProvider = m_rolesProvider;
            // The local copy is called, not the member, because setRolesProvider may replace the
            // member while the answer is pending, and the running closure's captures have to live
            // on.
            QCoro::Task<std::set<AssistantRole>> askRoles = rolesProvider();
            // If asking for the roles throws, run is not reached, so a gated tool does not run
            // while the roles are unknown.
            const std::set<AssistantRole> roles = co_await askRoles;
            refused = !roles.contains(AssistantRole::accountabilityPartner);
        }
        if (refused) {
            result.text = accountabilityRefusal;
        } else {
            QCoro::Task<QString> pending = run(call);
            const QString text = co_await pending;
            result.ok = true;
            // This is the exact cut. BoundedLines stops only after passing the limit, and other
            // handlers may return a text of any length.
            result.text = Text::prefix(text, maxResultCharacters);
        }
    } catch (const std::exception& error) {
        result.ok = false;
        result.text = QStringLiteral("error: ") + QString::fromStdString(error.what());
    } catch (...) {
        // Reached by exceptions that do not derive from std::exception; without this branch one of
        // them would end executeAll and lose the results gathered so far.
        result.ok = false;
        result.text = QStringLiteral("error: unexpected failure");
    }
    // Placed after the try block, so a success, a refusal and a failure are each logged once.
    record(call, result);
    co_return result;
}

void NativeMemoryToolExecutor::record(const MemoryToolCall& call, const MemoryToolResult& result)
{
    // Goes on counting when old entries leave the log, so it can exceed the log's size.
    ++m_totalCalls;
    MemoryToolLogEntry entry;
    entry.name = call.name;
    entry.argsSummary = argsSummary(call.args);
    entry.ok = result.ok;
    entry.resultBytes = Text::graphemeCount(result.text);
    // Taken when the call has ended, not when it began.
    entry.timestamp = m_clock.now();
    m_log.append(std::move(entry));
    if (m_log.size() > maxLogEntries)
        m_log.remove(0, m_log.size() - maxLogEntries);
}

// Maps the exact tool name to its handler. All handlers share one signature, which lets run call
// them through a single member pointer type; a handler that needs no arguments or no service
// leaves that parameter unnamed. A new tool needs an entry here, and also a name in the gated set
// of execute if it depends on the partner role.
const std::map<QString, NativeMemoryToolExecutor::Tool>& NativeMemoryToolExecutor::tools()
{
    using E = NativeMemoryToolExecutor;
    static const std::map<QString, Tool> table{
        {QStringLiteral("memory_get_table_of_contents"), &E::getTableOfContents},
        {QStringLiteral("memory_read_section"), &E::readSection},
        {QStringLiteral("memory_search_reference"), &E::searchReference},
        {QStringLiteral("memory_search_observations"), &E::searchObservations},
        {QStringLiteral("memory_list_period_summaries"), &E::listPeriodSummaries},
        {QStringLiteral("memory_expand_period"), &E::expandPeriod},
        {QStringLiteral("memory_get_daily_session"), &E::getDailySession},
        {QStringLiteral("memory_get_active_context"), &E::getActiveContext},
        {QStringLiteral("memory_list_active_goals"), &E::listActiveGoals},
        {QStringLiteral("memory_find_notes"), &E::findNotes},
        {QStringLiteral("memory_add_observation"), &E::addObservation},
        {QStringLiteral("memory_propose_pattern"), &E::proposePattern},
        {QStringLiteral("rules_list"), &E::rulesList},
        {QStringLiteral("interventions_recent"), &E::interventionsRecent},
        {QStringLiteral("apps_list_sources"), &E::appsListSources},
        {QStringLiteral("apps_list_files"), &E::appsListFiles},
        {QStringLiteral("apps_read_file"), &E::appsReadFile},
    };
    return table;
}

QCoro::Task<QString> NativeMemoryToolExecutor::run(MemoryToolCall call)
{
    const auto it = tools().find(call.name);
    if (it == tools().end())
        throw ArgError::unknownTool(call.name);
    // The service as it stands now serves the whole call, even if a new one is swapped in meanwhile.
    std::shared_ptr<MemoryRetrievalService> retrieval = m_retrieval;
    // call is this coroutine's own copy, so moving its arguments out leaves the copy in execute
    // whole for the log.
    QCoro::Task<QString> pending = (this->*(it->second))(std::move(call.args), retrieval);
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::getTableOfContents(JSONValue::Object,
                                                                  std::shared_ptr<MemoryRetrievalService> retrieval)
{
    QCoro::Task<MemoryTableOfContents> pending = available(retrieval).getTableOfContents();
    const MemoryTableOfContents toc = co_await pending;
    co_return toc.compactText(true, true);
}

QCoro::Task<QString> NativeMemoryToolExecutor::readSection(JSONValue::Object args,
                                                           std::shared_ptr<MemoryRetrievalService> retrieval)
{
    // Read before the service is requested, so a missing path is reported even when no service is
    // set.
    const QString path = stringArg(args, QStringLiteral("path"));
    QCoro::Task<ReferenceSection> pending = available(retrieval).readReferenceSection(path);
    const ReferenceSection section = co_await pending;
    co_return section.compactText();
}

QCoro::Task<QString> NativeMemoryToolExecutor::searchReference(JSONValue::Object args,
                                                               std::shared_ptr<MemoryRetrievalService> retrieval)
{
    const QString query = stringArg(args, QStringLiteral("query"));
    const std::optional<QStringList> paths = stringArrayArg(args, QStringLiteral("paths"));
    QCoro::Task<QList<ReferenceSearchResult>> pending = available(retrieval).searchReference(query, paths);
    const QList<ReferenceSearchResult> results = co_await pending;
    // A search without matches is an answer and not an error: the model gets a sentence, and ok is
    // true. The other searches and listings do the same.
    if (results.isEmpty())
        co_return QStringLiteral("no reference items matched");
    QStringList lines;
    // NativeMemoryRetrieval already stops at 20, but the service interface promises no limit, so
    // the cap is kept here as well.
    for (qsizetype i = 0; i < results.size() && i < 20; ++i)
        lines.append(referenceLine(results[i].item));
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> NativeMemoryToolExecutor::searchObservations(JSONValue::Object args,
                                                                  std::shared_ptr<MemoryRetrievalService> retrieval)
{
    const std::optional<QString> query = optionalStringArg(args, QStringLiteral("query"));
    const std::optional<QDateTime> from = optionalDateArg(args, QStringLiteral("from"));
    const std::optional<QDateTime> to = optionalDateArg(args, QStringLiteral("to"));
    const QStringList tags = stringArrayArg(args, QStringLiteral("tags")).value_or(QStringList());
    const std::optional<double> limitArg = numberArg(args, QStringLiteral("limit"));
    // An absent limit, or one that is not a number, means 20. A given one is held between 1 and
    // 100, so 0 asks for 1 and 500 for 100.
    const int limit = limitArg ? JSONValue::clampedInt(*limitArg, 1, 100) : 20;
    QCoro::Task<QList<DatedObservation>> pending =
        available(retrieval).searchObservations(query, from, to, tags, limit);
    const QList<DatedObservation> observations = co_await pending;
    if (observations.isEmpty())
        co_return QStringLiteral("no observations matched");
    BoundedLines blocks;
    // Rendering stops once the text is full, so 100 long observations cost little more than the
    // part the result can show.
    for (qsizetype i = 0; i < observations.size() && !blocks.full(); ++i)
        blocks.append(renderObservation(observations[i]));
    co_return blocks.text();
}

QCoro::Task<QString> NativeMemoryToolExecutor::listPeriodSummaries(JSONValue::Object args,
                                                                   std::shared_ptr<MemoryRetrievalService> retrieval)
{
    const std::optional<QDateTime> from = optionalDateArg(args, QStringLiteral("from"));
    const std::optional<QDateTime> to = optionalDateArg(args, QStringLiteral("to"));
    QCoro::Task<QList<PeriodSummary>> pending = available(retrieval).listPeriodSummaries(from, to);
    const QList<PeriodSummary> summaries = co_await pending;
    if (summaries.isEmpty())
        co_return QStringLiteral("no period summaries yet");
    BoundedLines lines;
    for (qsizetype i = 0; i < summaries.size() && !lines.full(); ++i) {
        const PeriodSummary& summary = summaries[i];
        // The short id at the start of the line is what memory_expand_period accepts.
        lines.append(QStringLiteral("- ") + idLabel(summary.id) + QLatin1Char(' ') + periodWord(summary.periodType) +
                     QLatin1Char(' ') + period(summary) + QStringLiteral(": ") + summary.summary);
    }
    co_return lines.text();
}

QCoro::Task<QString> NativeMemoryToolExecutor::expandPeriod(JSONValue::Object args,
                                                            std::shared_ptr<MemoryRetrievalService> retrieval)
{
    const QString id = stringArg(args, QStringLiteral("id"));
    // The reference stays valid over both awaits because the retrieval parameter, held in this
    // coroutine's frame, keeps the service alive.
    MemoryRetrievalService& service = available(retrieval);
    // Lists all periods, without date bounds: the model usually sends a shortened id, and resolve
    // needs every candidate to tell a unique match from a shared one.
    QCoro::Task<QList<PeriodSummary>> listing = service.listPeriodSummaries(std::nullopt, std::nullopt);
    const QList<PeriodSummary> summaries = co_await listing;
    const IDPrefixResolution<PeriodSummary> match = IDPrefix::resolve(id, summaries);
    // An unknown or ambiguous id comes back as ordinary text with ok true, and the wording tells
    // the model how to go on.
    if (match.outcome == IDPrefixResolution<PeriodSummary>::Outcome::unknown)
        co_return QStringLiteral("no period summary matches id ") + id +
            QStringLiteral(" — call memory_list_period_summaries to see current ids");
    if (match.outcome == IDPrefixResolution<PeriodSummary>::Outcome::ambiguous)
        co_return QStringLiteral("id ") + id + QStringLiteral(" matches more than one summary — use more characters");
    // item is read only after the unknown and ambiguous outcomes have returned. The period is
    // looked up again by its full id, so one removed since the listing makes NativeMemoryRetrieval
    // throw periodNotFound.
    QCoro::Task<ExpandedPeriod> expanding = service.expandPeriod(match.item->id);
    const ExpandedPeriod expanded = co_await expanding;
    co_return renderExpanded(expanded);
}

QCoro::Task<QString> NativeMemoryToolExecutor::getDailySession(JSONValue::Object,
                                                               std::shared_ptr<MemoryRetrievalService> retrieval)
{
    // With no active session NativeMemoryRetrieval throws at this point, and the model reads
    // "error: No active daily session".
    QCoro::Task<DailySession> pending = available(retrieval).getDailySession();
    const DailySession session = co_await pending;
    co_return QStringLiteral("session ") + Uuids::toText(session.id) + QStringLiteral(", day ") + session.dayKey +
        QStringLiteral(", started ") + isoForm(session.startedAt) + QStringLiteral(", turns: ") +
        QString::number(session.turnCount);
}

QCoro::Task<QString> NativeMemoryToolExecutor::getActiveContext(JSONValue::Object,
                                                                std::shared_ptr<MemoryRetrievalService> retrieval)
{
    // The role check for this tool has already been made in execute and is not repeated here, so
    // the handler must be reached through execute. An empty context passes through as an empty
    // text with ok true.
    QCoro::Task<QString> pending = available(retrieval).getActiveContext();
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::listActiveGoals(JSONValue::Object,
                                                               std::shared_ptr<MemoryRetrievalService> retrieval)
{
    QCoro::Task<QList<MemoryNote>> pending = available(retrieval).listActiveGoals();
    const QList<MemoryNote> goals = co_await pending;
    if (goals.isEmpty())
        co_return QStringLiteral("no active goals in memory");
    // No count limit applies here; only the length of the text ends the list early.
    BoundedLines lines;
    for (qsizetype i = 0; i < goals.size() && !lines.full(); ++i)
        lines.append(QStringLiteral("- ") + idLabel(goals[i].id) + QLatin1Char(' ') + goals[i].text);
    co_return lines.text();
}

QCoro::Task<QString> NativeMemoryToolExecutor::findNotes(JSONValue::Object args,
                                                         std::shared_ptr<MemoryRetrievalService>)
{
    const std::optional<QString> query = optionalStringArg(args, QStringLiteral("query"));
    const std::optional<QString> categoryArg = optionalStringArg(args, QStringLiteral("category"));
    // The query is normalised in the same way as the note texts it is compared with, then split
    // into words. With no terms the text test below is passed over, and the other filters alone
    // decide.
    const QStringList terms =
        MemoryStore::normalizeText(query.value_or(QString())).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only an exact case name filters; anything else searches every category.
    const std::optional<MemoryCategory> category =
        categoryArg ? MemoryCategories::fromRawValue(*categoryArg) : std::nullopt;
    // Read once, so all notes are judged against the same moment.
    const QDateTime now = m_clock.now();

    constexpr qsizetype maxNotes = 20;
    QStringList lines;
    for (const MemoryNote& note : m_memory.allNotes(false)) {
        // Counts matches and not notes looked at, so the result holds the first 20 matches in the
        // order memory gives them.
        if (lines.size() == maxNotes)
            break;
        if (note.status != MemoryStatus::active)
            continue;
        // A note is hidden from its expiry moment on: one that expires at 10:00 is gone at exactly
        // 10:00. A temporary note without an expiry date stays visible.
        if (note.isTemporary && note.expiresAt && now >= *note.expiresAt)
            continue;
        if (category && note.category != *category)
            continue;
        if (!terms.isEmpty()) {
            const QString normalized = MemoryStore::normalizeText(note.text);
            // Every term has to occur, in any order, and a term may lie inside a longer word:
            // "run" also finds "running".
            if (!std::all_of(terms.begin(), terms.end(),
                             [&](const QString& term) { return normalized.contains(term); }))
                continue;
        }
        lines.append(QStringLiteral("- ") + idLabel(note.id) + QStringLiteral(" (") +
                     MemoryCategories::rawValue(note.category) + QStringLiteral(") ") + note.text);
    }
    if (lines.isEmpty())
        co_return QStringLiteral("no memory notes matched");
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> NativeMemoryToolExecutor::addObservation(JSONValue::Object args,
                                                              std::shared_ptr<MemoryRetrievalService>)
{
    DatedObservation observation;
    // Read first, so a call without a summary throws before anything is stored.
    observation.summary = stringArg(args, QStringLiteral("summary"));
    observation.tags = stringArrayArg(args, QStringLiteral("tags")).value_or(QStringList());
    observation.id = Uuids::make();
    observation.occurredAt = m_clock.now();
    observation.recordedAt = m_clock.now();
    observation.source = ObservationSource::librarianSynthesis;
    // Stored before the hook is called, so the hook receives an observation that is already in the
    // store.
    m_observations.add(observation);
    ObservationHook hook = m_addObservationHook;
    // Calls a local copy of the hook, since setProviders may replace the member during the await.
    QCoro::Task<void> hooked = hook(observation);
    co_await hooked;
    co_return QStringLiteral("recorded observation ") + Uuids::toText(observation.id);
}

QCoro::Task<QString> NativeMemoryToolExecutor::proposePattern(JSONValue::Object args,
                                                              std::shared_ptr<MemoryRetrievalService>)
{
    const QString text = stringArg(args, QStringLiteral("text"));
    const QStringList evidenceTexts = stringArrayArg(args, QStringLiteral("evidenceNoteTexts")).value_or(QStringList());
    const std::optional<double> confidenceArg = numberArg(args, QStringLiteral("confidence"));
    // 0.6 stands in when the model sends no confidence or one that is not a number.
    const double confidence = confidenceArg.value_or(0.6);

    QList<QUuid> evidenceIDs;
    if (!evidenceTexts.isEmpty()) {
        // Normalised text -> first note with it, so many evidence texts cost one pass over memory.
        QHash<QString, QUuid> firstNote;
        for (const MemoryNote& note : m_memory.allNotes(false)) {
            const QString normalized = MemoryStore::normalizeText(note.text);
            // Without this test insert would overwrite the entry, and the last note with a given
            // text would win instead of the first.
            if (!firstNote.contains(normalized))
                firstNote.insert(normalized, note.id);
        }
        // Evidence that matches no note is left out without an error: three texts, one of them
        // unknown, give two ids. The whole normalised text has to be equal, unlike in findNotes,
        // where a part is enough.
        for (const QString& evidence : evidenceTexts) {
            const auto it = firstNote.constFind(MemoryStore::normalizeText(evidence));
            if (it != firstNote.constEnd())
                evidenceIDs.append(it.value());
        }
    }
    const std::optional<PatternNote> pattern = m_memory.synthesizePattern(text, evidenceIDs, confidence, m_clock.now());
    // synthesizePattern decides whether the evidence is enough. Its refusal is passed on as
    // ordinary text with ok true, so the model learns the reason.
    if (!pattern)
        co_return QStringLiteral("not recorded: patterns need evidence from at least two distinct days (or an explicit "
                                 "user generalization)");
    co_return QStringLiteral("pattern recorded: ") + pattern->text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::rulesList(JSONValue::Object, std::shared_ptr<MemoryRetrievalService>)
{
    // Works on a copy, because setProviders may replace the member during the await while the
    // closure's captures are still in use. The provider handlers below do the same.
    TextProvider provider = m_rulesProvider;
    QCoro::Task<QString> pending = provider();
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::interventionsRecent(JSONValue::Object,
                                                                   std::shared_ptr<MemoryRetrievalService>)
{
    // Gated like memory_get_active_context: execute has checked the partner role before this
    // provider is asked.
    TextProvider provider = m_interventionsProvider;
    QCoro::Task<QString> pending = provider();
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::appsListSources(JSONValue::Object,
                                                               std::shared_ptr<MemoryRetrievalService>)
{
    TextProvider provider = m_appListSourcesProvider;
    QCoro::Task<QString> pending = provider();
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::appsListFiles(JSONValue::Object args,
                                                             std::shared_ptr<MemoryRetrievalService>)
{
    // The source is required. An absent or empty subpath reaches the provider as nothing, not as
    // an empty text, so the provider has one case to handle.
    const QString source = stringArg(args, QStringLiteral("source"));
    const std::optional<QString> subpath = optionalStringArg(args, QStringLiteral("subpath"));
    ListFilesProvider provider = m_appListFilesProvider;
    QCoro::Task<QString> pending = provider(source, subpath);
    QString text = co_await pending;
    co_return text;
}

QCoro::Task<QString> NativeMemoryToolExecutor::appsReadFile(JSONValue::Object args,
                                                            std::shared_ptr<MemoryRetrievalService>)
{
    const QString source = stringArg(args, QStringLiteral("source"));
    const QString path = stringArg(args, QStringLiteral("path"));
    // An absent count stays absent instead of turning into a default, so the provider can tell the
    // two apart. A given one is held between 1 and 1000: 0 becomes 1 and 5000 becomes 1000.
    const std::optional<double> tailArg = numberArg(args, QStringLiteral("tailLines"));
    const std::optional<int> tailLines =
        tailArg ? std::optional<int>(JSONValue::clampedInt(*tailArg, 1, 1000)) : std::nullopt;
    ReadFileProvider provider = m_appReadFileProvider;
    QCoro::Task<QString> pending = provider(source, path, tailLines);
    QString text = co_await pending;
    co_return text;
}
