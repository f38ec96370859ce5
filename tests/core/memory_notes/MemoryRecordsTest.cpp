/*
 * Checks how memory notes, patterns and their enumerations are read from JSON and written back.
 * Single notes go through MemoryNote::fromJson and whole files through MemoryStoreData::fromJson,
 * both with a fixed readAt that supplies dates the JSON lacks. Absent or null optional keys get
 * defaults, while a present value of the wrong type or spelling raises DecodingError for the whole
 * file. The writing test sends a note out through toJson and back through fromJson, so both sides
 * must agree on key names and date precision.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "memory/MemoryStoreData.h"

namespace {

const QString noteId = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QDateTime readAt(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);

// Holds just the two keys a note cannot do without; the tests add or remove keys on copies of it.
QJsonObject minimalNote()
{
    return QJsonObject{{"id", noteId}, {"text", "likes tea"}};
}

// Supplies all three top-level keys, so a decoding failure points at the note that was passed in.
QJsonObject withNote(const QJsonObject& note)
{
    return QJsonObject{{"version", 1}, {"notes", QJsonArray{note}}, {"patterns", QJsonArray{}}};
}

TEST(MemoryNoteReading, NoteOfAnOlderSchemaTakesEveryDefault)
{
    const MemoryNote note = MemoryNote::fromJson(minimalNote(), readAt);
    EXPECT_EQ(note.id, QUuid::fromString(noteId));
    EXPECT_EQ(note.text, QStringLiteral("likes tea"));
    EXPECT_EQ(note.category, MemoryCategory::misc);
    EXPECT_EQ(note.kind, MemoryKind::fact);
    EXPECT_EQ(note.source, MemorySource::librarianSynthesis);
    // An absent confidence stays empty instead of becoming 0, so "not given" and "zero" remain
    // different.
    EXPECT_FALSE(note.confidence.has_value());
    EXPECT_EQ(note.createdAt, readAt);
    EXPECT_EQ(note.lastObservedAt, readAt);
    EXPECT_EQ(note.observationCount, 1);
    EXPECT_TRUE(note.supersedes.isEmpty());
    EXPECT_EQ(note.status, MemoryStatus::active);
    EXPECT_FALSE(note.isTemporary);
    EXPECT_FALSE(note.expiresAt.has_value());
}

TEST(MemoryNoteReading, NullsCountAsMissingAndDatesFillEachOther)
{
    QJsonObject nulls = minimalNote();
    // Covers the eleven optional keys. The id and text are left out because a null id is an error,
    // as the failure table below shows.
    for (const char* key : {"category", "kind", "source", "confidence", "createdAt", "lastObservedAt",
                            "observationCount", "supersedes", "status", "isTemporary", "expiresAt"})
        nulls.insert(QLatin1String(key), QJsonValue::Null);
    EXPECT_EQ(MemoryNote::fromJson(nulls, readAt), MemoryNote::fromJson(minimalNote(), readAt));

    QJsonObject createdOnly = minimalNote();
    createdOnly.insert("createdAt", "2024-01-02T03:04:05Z");
    const MemoryNote a = MemoryNote::fromJson(createdOnly, readAt);
    EXPECT_EQ(a.lastObservedAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(a.createdAt, a.lastObservedAt);

    QJsonObject observedOnly = minimalNote();
    observedOnly.insert("lastObservedAt", "2024-01-02T03:04:05Z");
    const MemoryNote b = MemoryNote::fromJson(observedOnly, readAt);
    // The filling is one-sided: createdAt supplies lastObservedAt, but a lone lastObservedAt
    // leaves createdAt at readAt. Here the note is created in 2025 and last observed in 2024, so
    // code must not assume createdAt comes first.
    EXPECT_EQ(b.createdAt, readAt);
    EXPECT_EQ(b.lastObservedAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

TEST(MemoryStoreDataReading, AnyBadNoteOrPatternOrMissingKeyFailsTheWholeFile)
{
    const QJsonObject pattern{{"id", noteId},
                              {"text", "studies mornings"},
                              {"evidenceCount", 2},
                              {"firstObservedAt", "2025-01-01T00:00:00Z"},
                              {"lastObservedAt", "2025-01-02T00:00:00Z"},
                              {"sourceNoteIDs", QJsonArray{noteId}},
                              {"confidence", 0.5}};
    const QJsonObject good{{"version", 2}, {"notes", QJsonArray{minimalNote()}}, {"patterns", QJsonArray{pattern}}};
    // Proves the base objects decode, so each failure below comes from its one altered part.
    ASSERT_NO_THROW(MemoryStoreData::fromJson(good, readAt));
    QJsonObject newer = good;
    // 3000000000 is above 2147483647, so the version must be held in something wider than a signed
    // 32-bit int.
    newer.insert("version", 3000000000.0); // a later schema, not a broken file
    EXPECT_EQ(MemoryStoreData::fromJson(newer, readAt).version, 3000000000);

    // An undefined value means "drop the key", which lets one helper build missing, null and
    // wrongly typed fields.
    auto noteWith = [](const char* key, const QJsonValue& value) {
        QJsonObject n = minimalNote();
        if (value.isUndefined())
            n.remove(QLatin1String(key));
        else
            n.insert(QLatin1String(key), value);
        return withNote(n);
    };
    auto without = [&](const char* key) {
        QJsonObject o = good;
        o.remove(QLatin1String(key));
        return o;
    };
    QJsonObject patternNoConfidence = pattern;
    patternNoConfidence.remove("confidence");

    // Each entry has one defect. Enumeration text is matched with its case ("Misc" fails), and
    // dates with fractional seconds are refused.
    const std::vector<std::pair<const char*, QJsonObject>> cases{
        {"unknown category", noteWith("category", "hobbies")},
        {"category in other case", noteWith("category", "Misc")},
        {"count as text", noteWith("observationCount", "2")},
        {"temporary as number", noteWith("isTemporary", 1)},
        {"fractional date", noteWith("createdAt", "2025-03-09T14:07:55.120Z")},
        {"missing id", noteWith("id", QJsonValue::Undefined)},
        {"null id", noteWith("id", QJsonValue::Null)},
        {"malformed id", noteWith("id", "not-a-uuid")},
        {"missing text", noteWith("text", QJsonValue::Undefined)},
        {"no version", without("version")},
        {"no notes", without("notes")},
        {"no patterns", without("patterns")},
        {"notes not a list", QJsonObject{{"version", 2}, {"notes", 3}, {"patterns", QJsonArray{}}}},
        {"pattern without confidence",
         QJsonObject{{"version", 2}, {"notes", QJsonArray{}}, {"patterns", QJsonArray{patternNoConfidence}}}},
    };
    for (const auto& [name, json] : cases)
        EXPECT_THROW(MemoryStoreData::fromJson(json, readAt), DecodingError) << name;
}

TEST(MemoryStoreDataWriting, RoundTripsAndOmitsOnlyAbsentOptionals)
{
    MemoryNote note;
    note.id = QUuid::createUuid();
    note.text = QStringLiteral("prefers mornings");
    note.category = MemoryCategory::currentContext;
    note.kind = MemoryKind::unresolvedIntent;
    note.source = MemorySource::explicitUser;
    // The 250 ms matter: the reader rejects fractions, so the writer has to drop them or its own
    // file could not be loaded.
    note.createdAt = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0, 250), Qt::UTC);
    note.lastObservedAt = QDateTime(QDate(2025, 3, 2), QTime(9, 0, 0), Qt::UTC);
    note.observationCount = 3;
    note.supersedes = {QUuid::createUuid()};

    MemoryStoreData data;
    data.notes = {note};
    const QJsonObject json = data.toJson().toObject();
    EXPECT_EQ(json.keys(), (QStringList{"notes", "patterns", "version"}));
    const QJsonObject written = json.value("notes").toArray().at(0).toObject();
    EXPECT_FALSE(written.contains("confidence"));
    EXPECT_FALSE(written.contains("expiresAt"));
    // A note has 13 keys; leaving out the empty confidence and expiresAt gives 11. Defaulted
    // values such as status and isTemporary are still written.
    EXPECT_EQ(written.size(), 11);
    EXPECT_EQ(written.value("supersedes").toArray().at(0).toString(), Uuids::toText(note.supersedes.first()));
    EXPECT_EQ(written.value("kind").toString(), QStringLiteral("unresolvedIntent"));

    const MemoryStoreData back = MemoryStoreData::fromJson(json, readAt);
    MemoryNote expected = note;
    // 08:00:00.250 comes back as 08:00:00, so the expected note is cut to whole seconds before the
    // comparison.
    expected.createdAt = Dates::wholeSeconds(note.createdAt);
    EXPECT_EQ(back.notes, QList<MemoryNote>{expected});
    EXPECT_EQ(back.version, 2);
}

TEST(MemoryEnumerations, StoredValuesAndSectionTitles)
{
    // The order of allCases is checked too, because the rendered memory text lists its sections in
    // that order.
    QStringList titles;
    for (MemoryCategory c : MemoryCategories::allCases())
        titles << MemoryCategories::displayName(c);
    EXPECT_EQ(titles,
              (QStringList{"Preferences", "Current Context", "Goals", "Aspirations", "History", "Misc", "Journeys"}));
    EXPECT_EQ(MemoryKinds::fromRawValue("unresolvedIntent"), MemoryKind::unresolvedIntent);
    // Raw values are case-sensitive, and an unknown one gives an empty optional, not a default.
    EXPECT_FALSE(MemoryKinds::fromRawValue("Fact").has_value());
    EXPECT_EQ(MemorySources::rawValue(MemorySource::meetingNotes), QStringLiteral("meetingNotes"));
    EXPECT_EQ(MemoryStatuses::allCases().size(), 3);
}

} // namespace
