/*
 * Handles requests to delete stored memory in two phases. resolveForget checks what a proposal
 * points at and returns a copy that describes the deletion, or leaves a note with the reason and
 * returns nothing. executeForget later does the deleting and returns a sentence about the result.
 * It looks its target up again instead of relying on the first phase, because the stores may have
 * changed in between. Both phases use the same lookups and the same observation search, so they
 * read a request alike.
 */
#include "coordinator/Forgetting.h"

#include <QRegularExpression>

#include "chat/ActionPayload.h"
#include "chat/ProposalManager.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/CoordinatorContext.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "models/IDPrefix.h"

namespace {

// Passed to every observation search. The count in the description and the ids to delete come from
// that same search, so the limit applies to both.
const int kObservationLimit = 1000;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString plural(qsizetype n, const QString& noun)
{
    // Only 1 takes the bare noun, so 0 reads "0 items". The plural is a plain added "s", which
    // suits just the regular nouns passed in here.
    return QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s"));
}

bool under(const QString& itemPath, const QString& path)
{
    // The added dot keeps the match on whole path segments: "academics.courses" covers itself and
    // "academics.courses.math", but not "academics.coursework".
    return itemPath == path || itemPath.startsWith(path + QLatin1Char('.'));
}

bool hasFilter(const ProposedForget& forget)
{
    // A tag list that is present but empty narrows nothing, so it doesn't count as a filter.
    return forget.query || forget.from || forget.to || (forget.tags && !forget.tags->isEmpty());
}

// A bound that is written but cannot be read: the card must never offer a deletion naming a bound it ignores.
std::optional<QString> unreadableBound(const std::optional<QString>& bound)
{
    // An absent or empty bound passes, as it simply means no limit on that side. Only text that
    // parseISO can't turn into a date is returned, so the refusal can quote it.
    if (bound && !bound->isEmpty() && !Forgetting::parseISO(bound))
        return *bound;
    return std::nullopt;
}

} // namespace

Forgetting::Forgetting(CoordinatorContext& context, ChatNotes& notes) : m_context(context), m_notes(notes) {}

// Accepts whatever ActionPayload::parseDate reads, and after that a bare day. Absent, empty and
// unreadable text all give nullopt; unreadableBound tells the last case from the first two.
std::optional<QDateTime> Forgetting::parseISO(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    if (auto date = ActionPayload::parseDate(text))
        return date;
    // Static, so the pattern is compiled once. The anchors make the whole text a day, which keeps
    // a date with trailing words from being accepted.
    static const QRegularExpression dayPattern(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})$"));
    const QRegularExpressionMatch match = dayPattern.match(*text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The pattern checks digits only; 2026-02-30 fits it but is no real day and is turned away
    // here.
    if (!day.isValid())
        return std::nullopt;
    // The day starts at midnight UTC whatever zone the machine is in: 2026-03-01 becomes
    // 2026-03-01T00:00:00Z for either bound.
    return QDateTime(day, QTime(0, 0), QTimeZone::utc());
}

// Repeats the bounds as they were written, not as parsed, so the user recognizes the request: text
// "gym", from 2026-03-01, tags [health].
QString Forgetting::describeObservationFilter(const ProposedForget& forget)
{
    QStringList parts;
    if (forget.query)
        parts.append(QStringLiteral("text ") + quoted(*forget.query));
    if (forget.from)
        parts.append(QStringLiteral("from ") + *forget.from);
    if (forget.to)
        parts.append(QStringLiteral("to ") + *forget.to);
    if (forget.tags && !forget.tags->isEmpty())
        parts.append(QStringLiteral("tags [") + forget.tags->join(QStringLiteral(", ")) + QLatin1Char(']'));
    return parts.join(QStringLiteral(", "));
}

// The one search behind both the offered count and the deletion. A bound that can't be parsed
// would arrive here as no bound at all and widen the match, which is why resolveForget refuses it
// beforehand.
QList<DatedObservation> Forgetting::matchingObservations(const ProposedForget& forget) const
{
    return m_context.observations->search(forget.query, parseISO(forget.from), parseISO(forget.to),
                                          forget.tags.value_or(QStringList()), kObservationLimit);
}

// Counts items at the path itself as well as those below it.
int Forgetting::countUnder(const QString& path) const
{
    int n = 0;
    for (const ReferenceItem& item : m_context.reference->allItems())
        if (under(item.path, path))
            ++n;
    return n;
}

// Deletes nothing. Each target either ends in a refusal or sets the description that the returned
// copy carries.
std::optional<RuleProposal> Forgetting::resolveForget(const RuleProposal& proposal)
{
    // Leaves the reason in the chat notes and yields the empty result, so each check below can
    // refuse with a single return.
    const auto refuse = [this](const QString& reason) -> std::optional<RuleProposal> {
        m_notes.noteWriteResult(QStringLiteral("I can't forget that: ") + reason, {QStringLiteral("write")});
        return std::nullopt;
    };
    if (!proposal.forget)
        return refuse(QStringLiteral("the forget request was malformed"));
    const ProposedForget& forget = *proposal.forget;
    const auto ambiguous = [](const QString& id, const QString& what) {
        return QStringLiteral("id ") + id + QStringLiteral(" matches more than one ") + what +
               QStringLiteral(" — give me more characters");
    };

    QString description;
    switch (forget.target) {
    case ProposedForget::Target::note: {
        if (!forget.id)
            return refuse(QStringLiteral("which note? I need its [id:xxxxxxxx] from memory_find_notes"));
        // executeForget calls allNotes with the same argument, so an id is looked up among the
        // same kind of notes in both phases.
        const auto found = IDPrefix::resolve(*forget.id, m_context.memory->allNotes(false));
        // Unknown and ambiguous get separate answers because the remedy differs: another id, or
        // more characters of this one. Past both checks found.item can be read.
        if (found.outcome == IDPrefixResolution<MemoryNote>::Outcome::unknown)
            return refuse(QStringLiteral("no memory note with id ") + *forget.id);
        if (found.outcome == IDPrefixResolution<MemoryNote>::Outcome::ambiguous)
            return refuse(ambiguous(*forget.id, QStringLiteral("note")));
        description = QStringLiteral("Delete the memory note ") + quoted(found.item->text);
        break;
    }
    case ProposedForget::Target::referenceItem: {
        if (!forget.id)
            return refuse(QStringLiteral(
                "which item? I need its [id:xxxxxxxx] from memory_read_section or memory_search_reference"));
        const auto found = IDPrefix::resolve(*forget.id, m_context.reference->allItems());
        if (found.outcome == IDPrefixResolution<ReferenceItem>::Outcome::unknown)
            return refuse(QStringLiteral("no reference item with id ") + *forget.id);
        if (found.outcome == IDPrefixResolution<ReferenceItem>::Outcome::ambiguous)
            return refuse(ambiguous(*forget.id, QStringLiteral("item")));
        description = QStringLiteral("Delete the reference item ") + quoted(found.item->title) + QStringLiteral(" (") +
                      found.item->path + QLatin1Char(')');
        break;
    }
    case ProposedForget::Target::referenceSection: {
        if (!forget.path || forget.path->isEmpty())
            return refuse(QStringLiteral("which section? I need its path, e.g. academics.courses"));
        const int n = countUnder(*forget.path);
        // A path with nothing under it is refused, so no card offers to delete zero items.
        if (n == 0)
            return refuse(QStringLiteral("nothing is stored under ") + *forget.path);
        description = QStringLiteral("Delete ") + plural(n, QStringLiteral("reference item")) +
                      QStringLiteral(" under ") + *forget.path + QStringLiteral(" (the section itself stays)");
        break;
    }
    case ProposedForget::Target::observations: {
        if (!hasFilter(forget))
            return refuse(QStringLiteral("which observations? Give me a text, date-range, or tag filter"));
        // Has to run before the search, which would otherwise drop the unreadable bound and count
        // too many observations.
        for (const auto& bound : {forget.from, forget.to})
            if (const auto bad = unreadableBound(bound))
                return refuse(QStringLiteral("I can't read the date ") + *bad +
                              QStringLiteral(" — use 2026-03-01 or 2026-03-01T08:00:00Z"));
        const qsizetype n = matchingObservations(forget).size();
        if (n == 0)
            return refuse(QStringLiteral("no observations match that filter"));
        description = QStringLiteral("Delete ") + plural(n, QStringLiteral("dated observation")) +
                      QStringLiteral(" matching ") + describeObservationFilter(forget);
        break;
    }
    case ProposedForget::Target::temporaryContext: {
        const QList<TemporaryContext> active = m_context.situational->activeContexts(m_context.now());
        // With an id a single context is meant; without one the request covers all active
        // contexts, and their number goes into the description.
        if (forget.id) {
            const auto found = IDPrefix::resolve(*forget.id, active);
            if (found.outcome == IDPrefixResolution<TemporaryContext>::Outcome::unknown)
                return refuse(QStringLiteral("no active temporary context with id ") + *forget.id);
            if (found.outcome == IDPrefixResolution<TemporaryContext>::Outcome::ambiguous)
                return refuse(ambiguous(*forget.id, QStringLiteral("context")));
            description = QStringLiteral("Delete the temporary context ") + quoted(found.item->text);
        } else {
            if (active.isEmpty())
                return refuse(QStringLiteral("there is no active temporary context"));
            description =
                QStringLiteral("Clear all ") + plural(active.size(), QStringLiteral("active temporary context"));
        }
        break;
    }
    }

    // The incoming proposal is const, so the text goes into a copy. Name and summary get the same
    // description, and the rest of the request stays as it was for executeForget.
    RuleProposal resolved = proposal;
    resolved.name = description;
    resolved.forget->summary = description;
    return resolved;
}

// A request that lacks a needed id or path throws WriteError. A target that can no longer be found
// is not an error and gets an ordinary sentence in reply.
QString Forgetting::executeForget(const ProposedForget& forget)
{
    switch (forget.target) {
    case ProposedForget::Target::note: {
        if (!forget.id)
            throw WriteError::unsupported(QStringLiteral("missing note id"));
        const auto found = IDPrefix::resolve(*forget.id, m_context.memory->allNotes(false));
        if (!found.isFound())
            return QStringLiteral("That note is already gone.");
        m_context.memory->deleteNote(found.item->id);
        return QStringLiteral("Forgot the note ") + quoted(found.item->text) + QLatin1Char('.');
    }
    case ProposedForget::Target::referenceItem: {
        if (!forget.id)
            throw WriteError::unsupported(QStringLiteral("missing item id"));
        const auto found = IDPrefix::resolve(*forget.id, m_context.reference->allItems());
        if (!found.isFound())
            return QStringLiteral("That reference item is already gone.");
        m_context.reference->deleteItem(found.item->id);
        return QStringLiteral("Forgot the reference item ") + quoted(found.item->title) + QLatin1Char('.');
    }
    case ProposedForget::Target::referenceSection: {
        if (!forget.path || forget.path->isEmpty())
            throw WriteError::unsupported(QStringLiteral("missing section path"));
        // The reply uses the number of items really removed, which may differ from the count
        // offered earlier.
        const int removed = m_context.reference->deleteItems(*forget.path);
        if (removed == 0)
            return QStringLiteral("Nothing was stored under ") + *forget.path + QStringLiteral(" anymore.");
        return QStringLiteral("Forgot ") + plural(removed, QStringLiteral("item")) + QStringLiteral(" under ") +
               *forget.path + QLatin1Char('.');
    }
    case ProposedForget::Target::observations: {
        // The filter is searched again, so these are the observations that match now, not a list
        // saved when the card was made.
        QList<QUuid> ids;
        for (const DatedObservation& observation : matchingObservations(forget))
            ids.append(observation.id);
        // With no ids the store isn't called, and the reply is the same as for a deletion that
        // removed nothing.
        const qsizetype removed = ids.isEmpty() ? 0 : m_context.observations->deleteIDs(ids);
        if (removed == 0)
            return QStringLiteral("Those observations are already gone.");
        return QStringLiteral("Forgot ") + plural(removed, QStringLiteral("observation")) + QLatin1Char('.');
    }
    case ProposedForget::Target::temporaryContext: {
        // Read before anything is removed, because the reply needs the number of contexts that
        // were active.
        const QList<TemporaryContext> active = m_context.situational->activeContexts(m_context.now());
        if (forget.id) {
            const auto found = IDPrefix::resolve(*forget.id, active);
            if (!found.isFound())
                return QStringLiteral("That temporary context is already gone.");
            m_context.situational->remove(found.item->id);
            return QStringLiteral("Forgot the temporary context ") + quoted(found.item->text) + QLatin1Char('.');
        }
        // Runs even when no context is active; the list read above only decides the wording of the
        // reply.
        m_context.situational->clear();
        if (active.isEmpty())
            return QStringLiteral("There was no temporary context to clear.");
        return QStringLiteral("Cleared ") + plural(active.size(), QStringLiteral("temporary context")) +
               QLatin1Char('.');
    }
    }
    // Every case above returns or throws, so this is reached only by a target value outside the
    // listed ones.
    throw WriteError::unsupported(QStringLiteral("missing forget payload"));
}
