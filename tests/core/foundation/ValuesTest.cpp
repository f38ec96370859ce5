/*
 * Pins down the small value types and text helpers other code builds on: JSON values, lookup by id
 * prefix, dates, UUID text, grapheme counting and log capture. The tests call pure functions,
 * mainly over tables of input and expected result, and need no files. Only the log test depends on
 * order, since captures are nested and collect lines while they live.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

#include "models/IDPrefix.h"
#include "models/JSONValue.h"
#include "util/Dates.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Uuids.h"

namespace {

// Wraps the text in brackets and takes element 0, so a bare value can be parsed too: "1" becomes
// "[1]". Broken text gives an empty array, whose element is undefined, and fromJson then throws.
JSONValue parse(const char* json)
{
    return JSONValue::fromJson(QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0));
}

TEST(JSONValue, DecodesEachKindWithoutCrossingOver)
{
    EXPECT_TRUE(parse("true").isBool());
    EXPECT_TRUE(parse("1").isNumber());
    EXPECT_EQ(parse("1").numberValue(), 1.0);
    EXPECT_TRUE(parse("\"1\"").isString());
    EXPECT_TRUE(parse("{}").isObject());
    EXPECT_TRUE(parse("[]").isArray());
    EXPECT_TRUE(parse("null").isNull());
    // Undefined is not a JSON value, so it is an error and not treated as null.
    EXPECT_THROW(JSONValue::fromJson(QJsonValue(QJsonValue::Undefined)), DecodingError);
}

// Numbers compare as doubles do, so the two zeros are equal and NaN differs from itself. The order
// of object keys does not count, and 1 is not true.
TEST(JSONValue, EqualityFollowsPayloads)
{
    EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
    EXPECT_FALSE(JSONValue::number(std::nan("")) == JSONValue::number(std::nan("")));
    EXPECT_EQ(parse(R"({"a":1,"b":[true,null]})"), parse(R"({"b":[true,null],"a":1})"));
    EXPECT_FALSE(parse("1") == parse("true"));
    EXPECT_EQ(parse(R"({"a":[1,"x",{"k":null}]})").toJson(),
              QJsonDocument::fromJson(R"({"a":[1,"x",{"k":null}]})").object());
}

// The text shown to people: booleans become yes or no, null a dash, list items are joined by "; "
// and object members by ", " in key order. Nesting adds no brackets, so
// {"j":[{"x":1,"y":2},{"z":3}]} reads "j: x: 1, y: 2; z: 3".
TEST(JSONValue, DisplayString)
{
    const struct
    {
        JSONValue value;
        QString text;
    } cases[] = {
        {JSONValue::number(3.0), "3"},
        {JSONValue::number(2.5), "2.5"},
        {JSONValue::number(-0.0), "0"},
        {JSONValue::number(-42), "-42"},
        {JSONValue::number(1e15 - 1), "999999999999999"},
        {JSONValue::number(0.1), "0.1"},
        {JSONValue::string(" a \"b\" "), " a \"b\" "},
        {JSONValue::boolean(true), "yes"},
        {JSONValue::boolean(false), "no"},
        {JSONValue(), QString(QChar(0x2014))},
        {parse(R"([1,"a",null])"), QStringLiteral("1; a; ") + QChar(0x2014)},
        {parse(R"({"b":1,"a":true})"), "a: yes, b: 1"},
        {parse(R"({"k":[1,2],"j":[{"x":1,"y":2},{"z":3}]})"), "j: x: 1, y: 2; z: 3, k: 1; 2"},
        {parse("[]"), ""},
        {parse("{}"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.displayString(), c.text) << c.text.toStdString();
    // From 1e15 on the plain digits stop. The exact form is left open, as long as it reads back as
    // the same number.
    const QString big = JSONValue::number(1e15).displayString();
    EXPECT_NE(big, QStringLiteral("1000000000000000"));
    EXPECT_EQ(big.toDouble(), 1e15);
}

// Rounds, then holds the result within the bounds: 59.5 gives 60, 100.4 gives 100 and 1e9 gives
// 360. NaN has no order, so it gets the lower bound.
TEST(JSONValue, ClampedInt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        int expected;
    } cases[] = {{std::nan(""), 15}, {14.9, 15}, {360.0, 360}, {59.5, 60},
                 {1e9, 360},         {-inf, 15}, {inf, 360},   {100.4, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(JSONValue::clampedInt(c.value, 15, 360), c.expected) << c.value;
    // Halves round away from zero, so -2.5 gives -3 and not -2.
    EXPECT_EQ(JSONValue::clampedInt(-2.5, -10, 10), -3);
}

// The least an item needs for the lookup: a member called id.
struct Rec
{
    QUuid id;
};

// The two ids agree in their first eight characters, so the short id finds one item in the first
// list but is ambiguous in the second.
TEST(IDPrefix, ShortIdAndResolve)
{
    const QUuid a = QUuid::fromString(QStringLiteral("ABCDEF12-0000-4000-8000-000000000001"));
    const QUuid b = QUuid::fromString(QStringLiteral("ABCDEF12-9999-4000-8000-000000000002"));
    EXPECT_EQ(IDPrefix::shortId(a), QStringLiteral("abcdef12"));
    const QList<Rec> one{{a}};
    const QList<Rec> two{{a}, {b}};

    EXPECT_TRUE(IDPrefix::resolve(QStringLiteral("ABCDEF12"), one).isFound());
    // Only letter case is forgiven; the leading space is not trimmed and makes the prefix unknown.
    EXPECT_EQ(IDPrefix::resolve(QStringLiteral(" abcdef12"), one).outcome, IDPrefixResolution<Rec>::Outcome::unknown);
    // An empty prefix matches every item, so the outcome depends on the list alone: found with one
    // item, ambiguous with two, unknown with none.
    EXPECT_TRUE(IDPrefix::resolve(QString(), one).isFound());
    EXPECT_EQ(IDPrefix::resolve(QString(), two).outcome, IDPrefixResolution<Rec>::Outcome::ambiguous);
    EXPECT_EQ(IDPrefix::resolve(QString(), QList<Rec>{}).outcome, IDPrefixResolution<Rec>::Outcome::unknown);
    EXPECT_EQ(IDPrefix::resolve(QStringLiteral("abcdef12"), two).outcome, IDPrefixResolution<Rec>::Outcome::ambiguous);
    // The tenth character settles it: '9' in b, '0' in a.
    const auto longer = IDPrefix::resolve(QStringLiteral("abcdef12-9"), two);
    ASSERT_TRUE(longer.isFound());
    EXPECT_EQ(longer.item->id, b);
    EXPECT_TRUE(IDPrefix::resolve(Uuids::toText(a).toLower(), two).isFound());
}

// The stored form has one spelling only: UTC, whole seconds and a final Z. An offset of one hour
// is converted on writing, but on reading even "+00:00" is refused, as are a fraction and
// impossible dates such as 30 February.
TEST(Dates, StoreFormIsStrict)
{
    const QDateTime t(QDate(2025, 3, 9), QTime(14, 7, 55, 900), Qt::UTC);
    EXPECT_EQ(Dates::toStore(t), QStringLiteral("2025-03-09T14:07:55Z"));
    EXPECT_EQ(Dates::toStore(t.toOffsetFromUtc(3600)), QStringLiteral("2025-03-09T14:07:55Z"));
    // Hyphens replace the colons, so that the stamp can be part of a file name.
    EXPECT_EQ(Dates::fileStamp(t), QStringLiteral("2025-03-09T14-07-55Z"));
    EXPECT_EQ(*Dates::fromStore(QStringLiteral("2025-03-09T14:07:55Z")), Dates::wholeSeconds(t));
    // Before 1970 too, whole seconds and the stored text agree (the fraction is dropped, not rounded up).
    for (const QDateTime& early : {QDateTime(QDate(1012, 3, 10), QTime(3, 59, 59, 8), Qt::UTC),
                                   QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)})
        EXPECT_EQ(*Dates::fromStore(Dates::toStore(early)), Dates::wholeSeconds(early))
            << Dates::toStore(early).toStdString();
    for (const char* bad : {"2025-03-09T14:07:55.000Z", "2025-03-09T14:07:55+00:00", "2025-03-09 14:07:55Z",
                            "2025-03-09T14:07Z", "2025-02-30T14:07:55Z", "2025-03-09T24:07:55Z", "", "x"})
        EXPECT_FALSE(Dates::fromStore(QString::fromLatin1(bad)).has_value()) << bad;
}

// Accepts looser spellings and reads a time without a zone as local. Berlin is at UTC+1 on this
// date, so 14:07 is 13:07 UTC, and a bare date means local midnight, 23:00 UTC the day before.
TEST(Dates, ModelInputIsLenient)
{
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime expected(QDate(2025, 3, 9), QTime(13, 7, 0), Qt::UTC);
    const struct
    {
        const char* text;
        std::optional<QDateTime> result;
    } cases[] = {
        {"2025-03-09T14:07", expected},       {"2025-03-09 14:07:00", expected},
        {"2025-03-09T13:07:00Z", expected},   {"2025-03-09T15:07:00.250+02:00", expected.addMSecs(250)},
        {" 2025-03-09T13:07:00z ", expected}, {"2025-03-09", QDateTime(QDate(2025, 3, 8), QTime(23, 0), Qt::UTC)},
        {"tomorrow", std::nullopt},           {"2025-13-01T10:00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Dates::fromModel(QString::fromLatin1(c.text), berlin), c.result) << c.text;
}

// Written in capitals without braces. Reading ignores case but insists on the hyphens and refuses
// braces.
TEST(Uuids, TextForms)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
    EXPECT_EQ(Uuids::toText(id), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
    EXPECT_EQ(Uuids::fromText(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")), id);
    for (const char* bad : {"{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D", "nope", ""})
        EXPECT_FALSE(Uuids::fromText(QString::fromLatin1(bad)).has_value()) << bad;
}

// Counts what a reader sees as one character: a, b, the joined family, the accented e and the line
// break make 5, though the string holds far more code units.
TEST(Text, CountsAndCutsGraphemeClusters)
{
    const QString family = QString::fromUtf8("👨‍👩‍👧");
    const QString accented = QString::fromUtf8("e\u0301");
    const QString text = QStringLiteral("ab") + family + accented + QStringLiteral("\r\n");
    EXPECT_EQ(Text::graphemeCount(text), 5);
    EXPECT_EQ(Text::prefix(text, 3), QStringLiteral("ab") + family);
    // One cluster more than above must bring the letter together with its accent, never the letter
    // alone.
    EXPECT_EQ(Text::prefix(text, 4), QStringLiteral("ab") + family + accented);
    EXPECT_EQ(Text::prefix(text, 99), text);
    EXPECT_EQ(Text::prefix(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(Text::graphemeCount(QStringLiteral("a\r\nb")), 3);
    // The no-break space counts as white space at the ends too.
    EXPECT_EQ(Text::trimmed(QStringLiteral(" \n\t hi \u00a0\n")), QStringLiteral("hi"));
}

// An inner capture does not take lines away from the outer one: the first line reaches both, the
// second only the outer, which therefore ends with two.
TEST(Log, LinesCarryThePrefixAndReachEveryCapture)
{
    LogCapture outer;
    {
        LogCapture inner;
        Log::daror(QStringLiteral("failed to persist settings: disk full"));
        EXPECT_EQ(inner.lines(), QStringList{QStringLiteral("daror: failed to persist settings: disk full")});
    }
    Log::daror(QStringLiteral("second"));
    EXPECT_EQ(outer.lines().size(), 2);
    EXPECT_TRUE(outer.contains(QStringLiteral("daror: second")));
}

} // namespace
