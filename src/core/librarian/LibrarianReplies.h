/*
 * Gives the shapes of the librarian's model replies as plain structs, each tying its members to
 * JSON keys in jsonFields(). A plain member is a required key, while a std::optional one may be
 * left out. Extraction, Closeout, Weekly and Cleanup are the roots handed to the decoder; the
 * other structs are list elements inside them, so one malformed element costs the whole reply. The
 * key names and required keys have to stay in step with the schema texts in LibrarianSchemas.cpp.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <tuple>

#include "models/JSONValue.h"
#include "models/JsonCodec.h"

// The librarian's model replies as they are decoded. Every reply is read strictly, through
// LLMReplies::read: a required key that is missing (or null) or any value of the wrong JSON type
// drops the whole reply; null counts as absent; an integer field takes 5.0 but not 1.5; a number field
// takes an integer; keys not named here are ignored.
namespace LibrarianReplies {

// Shared by the extraction and clean-up replies. Category, kind and source stay raw strings here,
// so an unknown word does not fail the decoding; the service picks a default for it later.
struct Note
{
    QString text;
    std::optional<QString> category;
    std::optional<QString> kind;
    std::optional<QString> source;
    std::optional<double> confidence;
    std::optional<bool> isTemporary;
    // Only a value above zero becomes an expiry time; zero, a negative number or an absent key
    // gives none.
    std::optional<double> expiresInHours;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("text", &Note::text), Json::field("category", &Note::category),
                               Json::field("kind", &Note::kind), Json::field("source", &Note::source),
                               Json::field("confidence", &Note::confidence),
                               Json::field("isTemporary", &Note::isTemporary),
                               Json::field("expiresInHours", &Note::expiresInHours));
    }
};

struct Observation
{
    QString summary;
    std::optional<QList<QString>> observedFacts;
    std::optional<QString> inference;
    std::optional<QString> uncertainty;
    std::optional<QString> source;
    std::optional<QList<QString>> tags;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("summary", &Observation::summary), Json::field("observedFacts", &Observation::observedFacts),
            Json::field("inference", &Observation::inference), Json::field("uncertainty", &Observation::uncertainty),
            Json::field("source", &Observation::source), Json::field("tags", &Observation::tags));
    }
};

// The service skips an item whose path or title is empty, but an empty summary passes.
struct ReferenceItem
{
    QString path;
    QString title;
    QString summary;
    // Free-form object, kept as generic JSON; when absent, an empty object is stored.
    std::optional<JSONValue::Object> details;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("path", &ReferenceItem::path), Json::field("title", &ReferenceItem::title),
                               Json::field("summary", &ReferenceItem::summary),
                               Json::field("details", &ReferenceItem::details));
    }
};

// Unlike ReferenceItem, the summary may be left out, and the section is then proposed with an
// empty one.
struct Section
{
    QString path;
    QString title;
    std::optional<QString> summary;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("path", &Section::path), Json::field("title", &Section::title),
                               Json::field("summary", &Section::summary));
    }
};

struct TempContext
{
    QString text;
    // Absent means the service's default of 60 minutes.
    std::optional<qint64> minutes;
    std::optional<bool> suppressInterventions;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("text", &TempContext::text), Json::field("minutes", &TempContext::minutes),
                               Json::field("suppressInterventions", &TempContext::suppressInterventions));
    }
};

// Every list is optional, so an empty object is a valid reply that simply stores nothing.
struct Extraction
{
    std::optional<QList<Note>> notes;
    std::optional<QList<Observation>> observations;
    std::optional<QList<ReferenceItem>> referenceItems;
    std::optional<QList<Section>> proposedSections;
    std::optional<QList<TempContext>> temporaryContext;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("notes", &Extraction::notes),
                               Json::field("observations", &Extraction::observations),
                               Json::field("referenceItems", &Extraction::referenceItems),
                               Json::field("proposedSections", &Extraction::proposedSections),
                               Json::field("temporaryContext", &Extraction::temporaryContext));
    }
};

struct IntentItem
{
    QString text;
    std::optional<QString> kind;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("text", &IntentItem::text), Json::field("kind", &IntentItem::kind));
    }
};

// All keys are optional for decoding, yet the service falls back to its own closeout when
// dailySummary is absent or empty, even if highlights came with it.
struct Closeout
{
    std::optional<QString> dailySummary;
    std::optional<QList<QString>> chronologicalHighlights;
    std::optional<QList<IntentItem>> unfinishedIntent;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("dailySummary", &Closeout::dailySummary),
                               Json::field("chronologicalHighlights", &Closeout::chronologicalHighlights),
                               Json::field("unfinishedIntent", &Closeout::unfinishedIntent));
    }
};

struct Weekly
{
    std::optional<QString> summary;
    std::optional<QList<QString>> chronologicalHighlights;
    // Plain strings here, where Closeout uses IntentItem objects with a kind.
    std::optional<QList<QString>> unresolvedIntent;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("summary", &Weekly::summary),
                               Json::field("chronologicalHighlights", &Weekly::chronologicalHighlights),
                               Json::field("unresolvedIntent", &Weekly::unresolvedIntent));
    }
};

struct Pattern
{
    QString text;
    std::optional<double> confidence;
    // Evidence is cited by note text, not by id; the service matches the normalized text to notes
    // and drops a pattern with fewer than two matches.
    std::optional<QList<QString>> evidenceNoteTexts;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("text", &Pattern::text), Json::field("confidence", &Pattern::confidence),
                               Json::field("evidenceNoteTexts", &Pattern::evidenceNoteTexts));
    }
};

struct Cleanup
{
    // Required, so a reply without it is rejected and the existing memory is kept, instead of
    // being read as a wish to keep no notes.
    QList<Note> notes;
    std::optional<QList<Pattern>> patterns;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("notes", &Cleanup::notes), Json::field("patterns", &Cleanup::patterns));
    }
};

} // namespace LibrarianReplies
