/*
 * Checks how reference memory records are stored as JSON and how they are rendered as plain text.
 * The JSON tests encode a sample and compare it after decoding, then remove or replace one value
 * at a time and expect DecodingError. The text tests build a table of contents or a section, often
 * given out of order, and compare the whole output string, so sorting, separators and line breaks
 * all count. Both kinds of test share sampleItem(), so changing it alters expected values in
 * several places.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include "memory/ReferenceItem.h"
#include "memory/ReferenceSection.h"
#include "memory/TOCEntry.h"
#include "util/Uuids.h"

namespace {

// What a null detail value is printed as in section text.
const QString emDash(QChar(0x2014));

// Times built here fall on 31 January 2025 in UTC, so at(9, 5) is stored as 2025-01-31T09:05:00Z.
QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2025, 1, 31), QTime(hour, minute, second), Qt::UTC);
}

// The parse result is dereferenced directly, so the text must be a well-formed UUID.
QUuid uuid(const char* text)
{
    return *Uuids::fromText(QString::fromLatin1(text));
}

// The details hold a number, a string, a boolean and a null, written out of key order so that the
// section test can show both the sorting and how each kind of value is spelled.
ReferenceItem sampleItem()
{
    return ReferenceItem{uuid("1A2B3C4D-0000-4000-8000-000000000001"),
                         QStringLiteral("academics.deadlines"),
                         QStringLiteral("Essay"),
                         QStringLiteral("History essay"),
                         {{QStringLiteral("points"), JSONValue::number(10)},
                          {QStringLiteral("due"), JSONValue::string(QStringLiteral("2025-02-03"))},
                          {QStringLiteral("graded"), JSONValue::boolean(false)},
                          {QStringLiteral("room"), JSONValue::null()}},
                         QStringLiteral("canvas_sync"),
                         at(8, 0),
                         at(9, 5)};
}

// Text that does not parse turns into an empty object, which fails decoding for its missing keys.
// The JSON must therefore be well formed for a case to test the value type.
QJsonObject objectOf(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

TEST(ReferenceRecords, ItemRoundTripsThroughItsStoredForm)
{
    const ReferenceItem item = sampleItem();
    const QJsonObject o = Json::encode(item).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical. Comparing the full list
    // also catches an extra key.
    EXPECT_EQ(o.keys(), (QStringList{"createdAt", "details", "id", "path", "source", "summary", "title", "updatedAt"}));
    EXPECT_EQ(o.value("id").toString(), QStringLiteral("1A2B3C4D-0000-4000-8000-000000000001"));
    EXPECT_EQ(o.value("updatedAt").toString(), QStringLiteral("2025-01-31T09:05:00Z"));
    // A key that is absent gives an undefined value, for which isNull() is false, so this also
    // proves that a null detail is kept in the file.
    EXPECT_TRUE(o.value("details").toObject().value("room").isNull());
    EXPECT_EQ(Json::decode<ReferenceItem>(o), item);

    const ReferenceSectionMeta meta{"projects.x", "X", "About x.", true, false};
    EXPECT_EQ(Json::decode<ReferenceSectionMeta>(Json::encode(meta)), meta);
}

TEST(ReferenceRecords, EveryKeyIsRequiredExceptLastUpdatedAt)
{
    const QJsonObject item = Json::encode(sampleItem()).toObject();
    // The loop takes its keys from the encoded object, so a field added to the stored form is
    // tested without editing this list.
    for (const QString& key : item.keys()) {
        QJsonObject broken = item;
        broken.remove(key);
        EXPECT_THROW(Json::decode<ReferenceItem>(broken), DecodingError) << key.toStdString();
    }
    const QJsonObject meta = Json::encode(ReferenceSectionMeta{"a", "A", "s", false, true}).toObject();
    for (const QString& key : meta.keys()) {
        QJsonObject broken = meta;
        broken.remove(key);
        EXPECT_THROW(Json::decode<ReferenceSectionMeta>(broken), DecodingError) << key.toStdString();
    }

    const TOCEntry entry{"a", "A", 2, "s", at(9, 5)};
    const QJsonObject toc = Json::encode(entry).toObject();
    EXPECT_EQ(Json::decode<TOCEntry>(toc), entry);
    for (const QString& key : toc.keys()) {
        QJsonObject broken = toc;
        broken.remove(key);
        // The one optional key: without it the entry still decodes, and equals one built with no
        // time.
        if (key == QLatin1String("lastUpdatedAt")) {
            EXPECT_EQ(Json::decode<TOCEntry>(broken), (TOCEntry{"a", "A", 2, "s"}));
        } else {
            EXPECT_THROW(Json::decode<TOCEntry>(broken), DecodingError) << key.toStdString();
        }
    }
    // An entry without a time leaves the key out.
    EXPECT_FALSE(Json::encode(TOCEntry{"a", "A", 0, "s"}).toObject().contains("lastUpdatedAt"));
}

TEST(ReferenceRecords, WrongValueTypesFailDecoding)
{
    // Each case has all five keys and exactly one wrong type: a string for a boolean, a null for a
    // string, a number for a string. A missing key would throw as well and hide what is being
    // tested.
    const struct
    {
        const char* json;
    } cases[] = {
        {R"({"path":"a","title":"A","summary":"s","isCustom":"no","confirmed":true})"},
        {R"({"path":"a","title":"A","summary":null,"isCustom":false,"confirmed":true})"},
        {R"({"path":1,"title":"A","summary":"s","isCustom":false,"confirmed":true})"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(Json::decode<ReferenceSectionMeta>(objectOf(QString::fromUtf8(c.json))), DecodingError) << c.json;

    QJsonObject item = Json::encode(sampleItem()).toObject();
    // A space instead of the T, and neither seconds nor a zone, so this is not the stored time
    // format.
    item.insert("updatedAt", "2025-01-31 09:05");
    EXPECT_THROW(Json::decode<ReferenceItem>(item), DecodingError);
    // Encoded afresh to restore a valid updatedAt; otherwise the next throw could still come from
    // the bad time.
    item = Json::encode(sampleItem()).toObject();
    item.insert("details", "none");
    EXPECT_THROW(Json::decode<ReferenceItem>(item), DecodingError);
}

TEST(TableOfContentsText, SortsByCodePointAndSpellsEveryPart)
{
    // Given out of order; upper case sorts before lower case; a character beyond U+FFFF sorts after U+FFFD.
    const QString astral = QStringLiteral("z") + QString::fromUcs4(U"\U0001F600");
    // U+1F600 is stored in UTF-16 as a surrogate pair starting with 0xD83D, which is below 0xFFFD.
    // Comparing code units would put the astral path first, while comparing code points puts it
    // last, as expected here.
    const QString high = QStringLiteral("z") + QChar(0xFFFD);
    // Reads 18:05 at nine hours ahead of UTC, yet must be printed as 09:05:00Z.
    const QDateTime nineFiveInTokyo = at(9, 5).toTimeZone(QTimeZone(9 * 3600));
    const MemoryTableOfContents toc{{
        TOCEntry{"people", "People", 1, "Who is who.", nineFiveInTokyo},
        TOCEntry{astral, "Astral", 3, "a"},
        TOCEntry{"academics", "Empty", 0, "Nothing yet."},
        TOCEntry{high, "High", 2, "h"},
        TOCEntry{"Zeta", "Upper", 2, "u", at(10, 0)},
    }};

    // The first argument keeps sections with no items, the second adds the updated part, where a
    // missing time becomes a dash. Lines are joined by newlines with none after the last.
    EXPECT_EQ(toc.compactText(true, true),
              QStringLiteral("- Zeta — Upper (2 items, updated 2025-01-31T10:00:00Z): u\n"
                             "- academics — Empty (0 items, updated —): Nothing yet.\n"
                             "- people — People (1 items, updated 2025-01-31T09:05:00Z): Who is who.\n") +
                  "- " + high + " — High (2 items, updated —): h\n" + "- " + astral +
                  " — Astral (3 items, updated —): a");
    // With both arguments false, the academics line disappears because its count is 0, and no
    // times are shown.
    EXPECT_EQ(toc.compactText(false, false), QStringLiteral("- Zeta — Upper (2 items): u\n"
                                                            "- people — People (1 items): Who is who.\n") +
                                                 "- " + high + " — High (2 items): h\n" + "- " + astral +
                                                 " — Astral (3 items): a");
}

TEST(TableOfContentsText, EmptySectionsAndEmptyTable)
{
    const MemoryTableOfContents empty{{TOCEntry{"b", "B", 0, "sb"}, TOCEntry{"a", "A", 0, "sa"}}};
    // The table has two entries, but both are filtered out, so the result is the same placeholder
    // as for a table with no entries.
    EXPECT_EQ(empty.compactText(false, true), QStringLiteral("(reference memory is empty)"));
    EXPECT_EQ(empty.compactText(true, false), QStringLiteral("- a — A (0 items): sa\n- b — B (0 items): sb"));
    EXPECT_EQ(MemoryTableOfContents{}.compactText(true, true), QStringLiteral("(reference memory is empty)"));

    // Equal paths keep their given order.
    const MemoryTableOfContents twins{{TOCEntry{"a", "First", 1, "1"}, TOCEntry{"a", "Second", 1, "2"}}};
    EXPECT_EQ(twins.compactText(false, false), QStringLiteral("- a — First (1 items): 1\n- a — Second (1 items): 2"));
}

TEST(SectionText, ListsItemsNewestFirstWithSortedDetails)
{
    ReferenceItem older{uuid("AAAAAAAA-0000-4000-8000-000000000001"),
                        "academics.deadlines",
                        "Quiz",
                        "Short quiz",
                        {},
                        "librarian",
                        at(7, 0),
                        at(7, 0)};
    // Copies both times of the first item, so only the order in which they are given separates the
    // two.
    ReferenceItem sameTimeFirst = older;
    sameTimeFirst.id = uuid("BBBBBBBB-0000-4000-8000-000000000002");
    sameTimeFirst.title = QStringLiteral("Lab");
    // The line break is expected to come through unchanged, so this item takes up two lines of the
    // output.
    sameTimeFirst.summary = QStringLiteral("Two\nlines");
    const ReferenceSection section{{"academics.deadlines", "Deadlines", "Due dates.", false, true},
                                   {older, sameTimeFirst, sampleItem()}};

    // The sample comes last in the list but first in the text, being newer than 07:00 by both its
    // times. Ids are cut to their first eight digits in lower case, false is spelled no, and an
    // item without details gets no brackets.
    EXPECT_EQ(section.compactText(),
              QStringLiteral("# Deadlines (academics.deadlines)\n"
                             "Due dates.\n"
                             "- [id:1a2b3c4d] Essay: History essay [due=2025-02-03, graded=no, points=10, room=") +
                  emDash +
                  QStringLiteral("]\n"
                                 "- [id:aaaaaaaa] Quiz: Short quiz\n"
                                 "- [id:bbbbbbbb] Lab: Two\nlines"));
}

TEST(SectionText, SectionWithoutItemsGivesTheTwoHeaderLines)
{
    const ReferenceSection withSummary{{"misc", "Misc reference", "Anything.", false, true}, {}};
    EXPECT_EQ(withSummary.compactText(), QStringLiteral("# Misc reference (misc)\nAnything."));
    const ReferenceSection blank{{"misc", "Misc", "", false, true}, {}};
    // An empty summary still has its line, so the text ends with the newline after the heading.
    EXPECT_EQ(blank.compactText(), QStringLiteral("# Misc (misc)\n"));
}

} // namespace
