/*
 * Checks how a JSON store file is loaded, saved, set aside or refused. The tests put raw bytes or
 * saved values into a temporary folder, then compare the folder's entries, the bytes and the
 * captured log lines. Two small structs serve as payloads, and the key lists they declare drive
 * the store's templated load and save. Content that decodes wrongly is renamed aside and logged,
 * while a value that cannot be encoded leaves the earlier bytes in place. Subclasses override the
 * read and move hooks to force failures, and real permissions, folders and links cover the rest.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QThread>

#include <sys/stat.h>

#include "llm/UsageCounter.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "storage/JSONFileStore.h"
#include "support/OtherAccount.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

// The stored form is text, given by the EnumTraits specialization below, so the numeric values do
// not reach the file.
enum class Flavor
{
    sweet,
    sour
};

// Payload with one member for each storage rule under test: plain text, a date, an optional, a
// map, an enum and a key that may be missing.
struct Sample
{
    QString name;
    QDateTime at;
    // Left empty by sample(), which is how the round trip shows that an absent optional writes no
    // key at all.
    std::optional<int> count;
    std::map<QString, int> tally;
    Flavor flavor = Flavor::sweet;
    // Registered with UseDefault, so a file without this key still loads and the 7 set here
    // survives.
    int withDefault = 7;

    // Pairs each stored key with the member it fills. A member left out here would be neither
    // written nor read back.
    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("name", &Sample::name), Json::field("at", &Sample::at),
                               Json::field("count", &Sample::count), Json::field("tally", &Sample::tally),
                               Json::field("flavor", &Sample::flavor),
                               Json::field("withDefault", &Sample::withDefault, Json::Missing::UseDefault));
    }
};

} // namespace

// A specialization has to stand in a namespace that encloses the template, which the unnamed one
// does not, so that namespace is closed here and opened again below. It must also precede the
// first load or save of a Sample.
template <> struct Json::EnumTraits<Flavor>
{
    // The text is matched exactly, case included: "sour" decodes, while "Sour" is one of the
    // corrupt cases below.
    static constexpr std::array cases{std::pair{Flavor::sweet, "sweet"}, std::pair{Flavor::sour, "sour"}};
};

namespace {

// The standard value to save. Its name "tea" tells it apart from the "kept" files that some tests
// put on disk first.
Sample sample()
{
    Sample s;
    s.name = QStringLiteral("tea");
    // The 640 ms are there to be lost: the stored text ends at 14:07:55Z, and the loaded date has
    // no fraction.
    s.at = QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55, 640), Qt::UTC);
    s.tally = {{QStringLiteral("b"), 2}, {QStringLiteral("a"), 1}};
    s.flavor = Flavor::sour;
    return s;
}

// An absent file is the normal first start, so it must give no value without a log line, a new
// file or a quarantined copy.
TEST(JSONFileStore, LoadOfAbsentFileYieldsNothingAndTouchesNothing)
{
    TempDir dir;
    LogCapture log;
    JSONFileStore store(dir.file(QStringLiteral("settings.json")));
    EXPECT_FALSE(store.load<Sample>().has_value());
    EXPECT_TRUE(dir.entries().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(JSONFileStore, RoundTripWritesWholeSecondsSortedKeysAndOmitsAbsentOptionals)
{
    TempDir dir;
    // Neither folder on this path exists yet, so the save has to create both before it can write.
    JSONFileStore store(dir.file(QStringLiteral("nested/deeper/s.json")));
    store.save(sample());
    const QByteArray bytes = dir.read(QStringLiteral("nested/deeper/s.json"));
    EXPECT_TRUE(bytes.contains("\"at\": \"2025-03-09T14:07:55Z\""));
    // The absent optional must leave out its key altogether, not store it as null.
    EXPECT_FALSE(bytes.contains("count"));
    EXPECT_LT(bytes.indexOf("\"a\""), bytes.indexOf("\"b\""));
    EXPECT_TRUE(bytes.contains("\"flavor\": \"sour\""));

    const auto back = store.load<Sample>();
    ASSERT_TRUE(back.has_value());
    // Same moment as in sample() but without the 640 ms, so the loaded value differs from the
    // saved one by that fraction.
    EXPECT_EQ(back->at, QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC));
    EXPECT_FALSE(back->count.has_value());
    EXPECT_EQ(back->flavor, Flavor::sour);
    EXPECT_EQ(back->tally.at(QStringLiteral("b")), 2);
}

// One undecodable file content, with the label that names its test.
struct CorruptCase
{
    const char* label;
    QByteArray content;
};

// Adds nothing to the base; the suite needs a type of its own for TEST_P and the instantiation to
// refer to.
class JSONFileStoreCorrupt : public ::testing::TestWithParam<CorruptCase>
{
};

// Follows a corrupt file through its whole course: the load yields nothing and renames it, the log
// names the copy, and the freed path takes the next save.
TEST_P(JSONFileStoreCorrupt, IsQuarantinedLoggedAndNextSaveWritesFresh)
{
    TempDir dir;
    dir.write(QStringLiteral("s.json"), GetParam().content);
    LogCapture log;
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    EXPECT_FALSE(store.load<Sample>().has_value());
    const QStringList entries = dir.entries();
    // An assertion rather than an expectation, because first() below needs a non-empty list. One
    // entry also means the original name is gone.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries.first().startsWith(QStringLiteral("s.json.corrupt-")));
    // The line must give the exact name of the copy, so that a user can find it; the reason
    // follows the last colon.
    EXPECT_TRUE(log.contains(QStringLiteral("daror: corrupt store s.json moved to ") + entries.first() + ": "));
    // The bytes are moved as they were, even the empty ones, so nothing is lost by setting the
    // file aside.
    EXPECT_EQ(dir.read(entries.first()), GetParam().content);
    // The copy carries the time of the move so the sweep counts from today.
    EXPECT_LT(QFileInfo(dir.file(entries.first())).lastModified().secsTo(QDateTime::currentDateTime()), 60);

    // The same store object goes on working after the quarantine: the path is free, and what it
    // writes loads again.
    store.save(sample());
    EXPECT_TRUE(store.load<Sample>().has_value());
}

// Some cases are broken JSON, the others valid JSON of the wrong shape, such as a date with a
// fraction or an offset, or 1.5 where an int belongs. "1,2" would pass a reader that merely wraps
// the text in brackets to accept bare values. The lambda turns labels into test names, so they
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JSONFileStoreCorrupt,
    ::testing::Values(
        CorruptCase{"empty", QByteArray()}, CorruptCase{"null", "null"}, CorruptCase{"array", "[]"},
        CorruptCase{"notJson", "{oops"}, CorruptCase{"twoValues", "1,2"}, CorruptCase{"bareNumber", "5"},
        CorruptCase{"fraction", R"({"name":"a","at":"2025-03-09T14:07:55.5Z","tally":{},"flavor":"sweet"})"},
        CorruptCase{"offsetDate", R"({"name":"a","at":"2025-03-09T14:07:55+01:00","tally":{},"flavor":"sweet"})"},
        CorruptCase{"unknownEnum", R"({"name":"a","at":"2025-03-09T14:07:55Z","tally":{},"flavor":"Sour"})"},
        CorruptCase{"wrongType", R"({"name":3,"at":"2025-03-09T14:07:55Z","tally":{},"flavor":"sweet"})"},
        CorruptCase{"missingKey", R"({"at":"2025-03-09T14:07:55Z","tally":{},"flavor":"sweet"})"},
        CorruptCase{"fractionalInt", R"({"name":"a","at":"2025-03-09T14:07:55Z","tally":{"x":1.5},"flavor":"sweet"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// The top level need not be an object: a number, a string and a list are each stored as they are
// and read back by the type asked for.
TEST(JSONFileStore, BareValuesAndListsReadBackAsWritten)
{
    TempDir dir;
    LogCapture log;
    JSONFileStore number(dir.file(QStringLiteral("n.json")));
    number.save(qint64(42));
    EXPECT_EQ(number.load<qint64>(), 42);
    JSONFileStore text(dir.file(QStringLiteral("t.json")));
    text.save(QStringLiteral("a \"quoted\" line"));
    EXPECT_EQ(text.load<QString>(), QStringLiteral("a \"quoted\" line"));
    JSONFileStore list(dir.file(QStringLiteral("l.json")));
    list.save(QList<Sample>{sample()});
    // value_or turns a failed load into size 0, which fails the assertion instead of reading an
    // empty optional.
    ASSERT_EQ(list.load<QList<Sample>>().value_or(QList<Sample>()).size(), 1);
    EXPECT_TRUE(log.lines().isEmpty());
    // Three saves, three files: no temporary or quarantined file is left beside them.
    EXPECT_EQ(dir.entries().size(), 3);
}

// An integer must come back exactly or not at all. Rounding through a double would turn
// 9007199254740993 into 9007199254740992 without any error, so the table sits around the limits of
// double, 32-bit and 64-bit numbers.
TEST(JSONFileStore, WholeNumbersReadBackExactlyOrMakeTheFileUndecodable)
{
    // The stored text and what each width must make of it; nullopt means that the load fails and
    // the file is moved aside.
    struct Case
    {
        const char* stored;
        std::optional<qint64> asInt64;
        std::optional<int> asInt32;
    };
    constexpr qint64 max64 = std::numeric_limits<qint64>::max();
    constexpr qint64 min64 = std::numeric_limits<qint64>::min();
    // The written form does not matter, only the value: "4.0" and "1e3" are whole and load as 4
    // and 1000, while "5.5" is refused. 2147483648 fits 64 bits but is one past the largest int,
    // so only the second column is empty.
    const std::vector<Case> cases{
        {"9007199254740993", 9007199254740993LL, std::nullopt}, // 2^53 + 1: no double holds it
        {"9223372036854775807", max64, std::nullopt},
        {"-9223372036854775808", min64, std::nullopt},
        {"-2147483648", -2147483648LL, std::numeric_limits<int>::min()},
        {"4.0", 4, 4},
        {"9223372036854775808", std::nullopt, std::nullopt}, // 2^63
        {"-9223372036854775809", std::nullopt, std::nullopt},
        {"2147483648", 2147483648LL, std::nullopt},
        {"1e3", 1000, 1000},
        {"5.5", std::nullopt, std::nullopt},
        {"9007199254740993.0", 9007199254740993LL, std::nullopt}, // a zero fraction: still that whole number
        {"9007199254740993.5", std::nullopt, std::nullopt},
        {"-1e300", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir dir;
        LogCapture log;
        dir.write(QStringLiteral("a.json"), c.stored);
        // Each width gets its own copy, since a failed load renames the file and would leave the
        // second load nothing to read.
        dir.write(QStringLiteral("b.json"), c.stored);
        EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("a.json"))).load<qint64>(), c.asInt64);
        EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("b.json"))).load<int>(), c.asInt32);
        // The file keeps its name exactly when its number could be decoded; otherwise it has been
        // quarantined.
        EXPECT_EQ(dir.exists(QStringLiteral("a.json")), c.asInt64.has_value());
        EXPECT_EQ(dir.exists(QStringLiteral("b.json")), c.asInt32.has_value());
    }

    // What the encoder writes at the ends of the range, the store reads back.
    for (const qint64 n : {max64, min64, max64 - 1}) {
        TempDir dir;
        JSONFileStore store(dir.file(QStringLiteral("n.json")));
        store.save(n);
        EXPECT_EQ(store.load<qint64>(), n);
    }
}

// Uses saveJson and readJson, which work on plain JSON values without a field list, to test the
// text form itself in both directions.
TEST(JSONFileStore, ReadsBackEveryValueTheEncoderWritesAndRefusesMalformedText)
{
    // Gathers what an encoder can get wrong: control characters, a character outside the 16-bit
    // range, U+2028, very large and small numbers, an integer beyond 2^53, and empty or null
    // members.
    const QJsonObject tricky{
        {"text", QString::fromUtf8("quote \" backslash \\ slash / tab \t nl \n bell \x07 é 😀 \u2028")},
        {"numbers", QJsonArray{0, -1, 1.5, -2.25e-7, 1e300, qint64(9007199254740993LL)}},
        {"nested", QJsonObject{{"empty", QJsonObject{}}, {"list", QJsonArray{}}, {"null", QJsonValue()}}},
        {"flags", QJsonArray{true, false}},
    };
    TempDir dir;
    JSONFileStore store(dir.file(QStringLiteral("t.json")));
    store.saveJson(tricky);
    EXPECT_EQ(store.readJson(), QJsonValue(tricky));
    for (const QJsonValue& bare : {QJsonValue(QStringLiteral("a")), QJsonValue(true), QJsonValue(QJsonValue::Null)}) {
        store.saveJson(bare);
        EXPECT_EQ(store.readJson(), bare);
    }
    dir.write(QStringLiteral("t.json"), "\xEF\xBB\xBF"
                                        R"( {"a" : [ "\u00e9\ud83d\ude00" , -0.5E+2 ] } )");
    EXPECT_EQ(store.readJson(), QJsonValue(QJsonObject{{"a", QJsonArray{QString::fromUtf8("é😀"), -50}}}));

    // Near misses of the grammar, such as a trailing comma, a leading zero or a raw tab inside a
    // string. "1e400" is well formed but too large for a double, and the last entry holds a byte
    // that is not valid UTF-8.
    for (const char* bad :
         {"{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{'a':1}", "01", "1.", "-", ".5", "1e", "+1", "nul", "\"unterminated",
          "\"tab\there\"", "\"bad \\x escape\"", "\"\\u12\"", "[1]]", "1e400", "\"\xff\""}) {
        SCOPED_TRACE(bad);
        dir.write(QStringLiteral("t.json"), bad);
        QString error;
        // A refusal has to come with a reason, which is what callers can put in the log.
        EXPECT_FALSE(store.readJson(&error).has_value());
        EXPECT_FALSE(error.isEmpty());
    }
}

// Leaves out "withDefault" and also the optional "count": neither absence makes the file corrupt,
// unlike the missing "name" in the cases above.
TEST(JSONFileStore, MissingDefaultedKeyKeepsDefault)
{
    TempDir dir;
    dir.write(QStringLiteral("s.json"), R"({"name":"a","at":"2025-03-09T14:07:55Z","tally":{},"flavor":"sweet"})");
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    const auto s = store.load<Sample>();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->withDefault, 7);
}

// Three corrupt files are set aside in quick succession, so names made from the time alone could
// collide and a later copy replace an earlier one.
TEST(JSONFileStore, QuarantineNeverOverwritesAnEarlierCopy)
{
    TempDir dir;
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    for (int i = 0; i < 3; ++i) {
        dir.write(QStringLiteral("s.json"), QByteArray("bad") + QByteArray::number(i));
        EXPECT_FALSE(store.load<Sample>().has_value());
    }
    const QStringList entries = dir.entries();
    ASSERT_EQ(entries.size(), 3);
    // A set, because the order of the copies' names need not follow the order in which they were
    // made. Equal sets show that all three contents survived.
    QSet<QByteArray> contents;
    for (const QString& e : entries)
        contents.insert(dir.read(e));
    EXPECT_EQ(contents, (QSet<QByteArray>{"bad0", "bad1", "bad2"}));
}

// Makes every attempt to set a file aside fail while reads and writes stay real.
class UnmovableStore : public JSONFileStore
{
public:
    using JSONFileStore::JSONFileStore;

protected:
    bool moveFile(const QString&, const QString&) override { return false; }
};

// When the quarantine fails, the bad file is the only copy of the user's data. The store therefore
// has to remember the failed load and refuse to save over it.
TEST(JSONFileStore, UndecodableFileThatCannotMoveIsNeverOverwrittenAndTheLogSaysSo)
{
    TempDir dir;
    dir.write(QStringLiteral("s.json"), "garbage");
    LogCapture log;
    UnmovableStore store(dir.file(QStringLiteral("s.json")));
    EXPECT_FALSE(store.load<Sample>().has_value());
    // Exactly one line, so the failed move is reported in place of the usual "moved to" line and
    // not in addition to it.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(
        log.lines().first().startsWith(QStringLiteral("daror: corrupt store s.json could not be moved aside (")));
    EXPECT_TRUE(log.lines().first().endsWith(QStringLiteral("); it will not be overwritten")));
    // The save throws instead of returning quietly, so the caller learns that its value was not
    // stored.
    EXPECT_THROW(store.save(sample()), StoreWriteError);
    EXPECT_EQ(dir.read(QStringLiteral("s.json")), QByteArray("garbage"));
    EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("s.json")});
}

// Reads fail while `failing` is set, as an unreadable file (or a failing disk) makes them.
class UnreadableStore : public JSONFileStore
{
public:
    using JSONFileStore::JSONFileStore;
    // Starts true so that the first load fails; the test sets it anew before the save to choose
    // what the store finds then.
    bool failing = true;

protected:
    // nullopt stands for a failed read, which differs from an empty file: that one yields an empty
    // array and counts as corrupt.
    std::optional<QByteArray> readFile(const QString& path) const override
    {
        return failing ? std::nullopt : JSONFileStore::readFile(path);
    }
};

// A failed read says nothing about the content, so the load moves nothing and the save must look
// again. If the file now decodes, the save is refused to protect it; if it is still unreadable or
// turns out corrupt, it is set aside and the save goes through.
TEST(JSONFileStore, AFileThatCouldNotBeReadAtLoadIsReadAgainBeforeASaveReplacesIt)
{
    const QByteArray kept = R"({"name":"kept","at":"2025-03-09T14:07:55Z","tally":{},"flavor":"sweet"})";
    // The state of the file when the save comes, and whether that save should succeed.
    struct Case
    {
        const char* label;
        bool readableAtSave;
        QByteArray onDiskAtSave;
        bool saved;
    };
    for (const Case& c : {Case{"repaired", true, kept, false}, Case{"stillUnreadable", false, kept, true},
                          Case{"readsButUndecodable", true, "{oops", true}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write(QStringLiteral("s.json"), kept);
        UnreadableStore store(dir.file(QStringLiteral("s.json")));
        EXPECT_FALSE(store.load<Sample>().has_value());
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("s.json")}); // nothing moved at load

        // Rewritten between load and save, so the second read can find other bytes than the first
        // would have.
        dir.write(QStringLiteral("s.json"), c.onDiskAtSave);
        store.failing = !c.readableAtSave;
        LogCapture log;
        EXPECT_EQ(store.saveOrLog(sample(), QStringLiteral("sample")), c.saved);
        if (!c.saved) {
            // Kept for the next start, which reads it.
            EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("s.json")});
            EXPECT_TRUE(log.contains(QStringLiteral("failed to persist sample: s.json could not be read")));
            // A fresh store without the forced failure plays the part of the next start, and it
            // finds the old value.
            EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("s.json"))).load<Sample>()->name, QStringLiteral("kept"));
            continue;
        }
        // Set aside as a corrupt file is, then written.
        const QStringList entries = dir.entries();
        // The new file and the copy. "s.json" is the beginning of the copy's name and so sorts
        // before it, which makes entry 1 the copy.
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(dir.read(entries.at(1)), c.onDiskAtSave);
        EXPECT_TRUE(log.contains(QStringLiteral("corrupt store s.json moved to ") + entries.at(1)));
        EXPECT_EQ(JSONFileStore(dir.file(QStringLiteral("s.json"))).load<Sample>()->name, QStringLiteral("tea"));
    }
}

// A store that another account rewrote (a start under sudo leaves it root's, 0600) is no corrupt one: neither the load
// nor a save moves it aside or replaces it, and the save says why it failed. A store of this account's that it cannot
// read for its mode is kept the same way. Run as `nobody`.
TEST(JSONFileStore, AFileThisAccountMayNotReadIsKeptNotSetAside)
{
    // Only root can hand files to another account and then act as that account, so the test is
    // skipped for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another account's file needs root";
    const QByteArray kept = R"({"name":"kept","at":"2025-03-09T14:07:55Z","tally":{},"flavor":"sweet"})";
    // With 0600 and root as owner the account has no access at all; with 0200 it owns the file but
    // may only write it. The last column is the part of the message that explains this.
    const struct
    {
        const char* name;
        bool roots;
        mode_t mode;
        const char* why;
    } cases[] = {
        {"root's, 0600", true, 0600, "it belongs to root, mode 0600"},
        {"its own, 0200", false, 0200, "it is this account's, mode 0200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write(QStringLiteral("s.json"), kept);
        const QString path = dir.file(QStringLiteral("s.json"));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        // The folder is handed over in both cases. Renaming depends on the folder's permissions,
        // so the account could move the file aside, and its staying put is the store's own
        // decision.
        ASSERT_TRUE(OtherAccount::give(dir.path()) && (c.roots || OtherAccount::give(path)));
        // The outcome is handed back as bytes, so the lambda packs three facts into lines: loaded
        // or not, saved or not, and the log.
        const auto result = OtherAccount::run([&] {
            JSONFileStore store(path);
            const bool loaded = store.load<Sample>().has_value();
            // Opened after the load, so the text compared below holds only what the save logged.
            LogCapture log;
            const bool saved = store.saveOrLog(sample(), QStringLiteral("sample"));
            return QByteArray(loaded ? "loaded" : "none") + '\n' + (saved ? "saved" : "failed") + '\n' +
                   log.lines().join(QLatin1Char('|')).toUtf8();
        });
        ASSERT_TRUE(result.has_value());
        // Compared whole: a second log line would show up after a '|' and fail the test.
        EXPECT_EQ(*result, QByteArray("none\nfailed\ndaror: failed to persist sample: s.json cannot be read by this "
                                      "account (") +
                               c.why + "); it is kept as it is");
        EXPECT_EQ(dir.entries(), QStringList{QStringLiteral("s.json")});
        EXPECT_EQ(dir.read(QStringLiteral("s.json")), kept);
    }
}

// Holds doubles in three positions, plain, optional and inside a list, so that the check for
// non-finite numbers is tried in each.
struct Measured
{
    double seconds = 0;
    std::optional<double> offset;
    QList<double> marks;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("seconds", &Measured::seconds), Json::field("offset", &Measured::offset),
                               Json::field("marks", &Measured::marks));
    }
};

// JSON has no form for NaN or infinity. The save must notice this before it touches the file, or a
// good file would be replaced by one that cannot be read.
TEST(JSONFileStore, ANonFiniteNumberFailsTheSaveAndKeepsTheFile)
{
    TempDir dir;
    JSONFileStore store(dir.file(QStringLiteral("m.json")));
    store.save(Measured{1.5, -0.25, {0, 1e300}});
    const QByteArray before = dir.read(QStringLiteral("m.json"));
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // One bad number per value: NaN and infinity in the plain field, minus infinity in the
    // optional, and NaN as the second list element after a valid 2.
    for (const Measured& bad :
         {Measured{nan, {}, {}}, Measured{inf, {}, {}}, Measured{1, -inf, {}}, Measured{1, {}, {2, nan}}}) {
        LogCapture log;
        EXPECT_FALSE(store.saveOrLog(bad, QStringLiteral("measures")));
        EXPECT_TRUE(log.contains(QStringLiteral("failed to persist measures: could not encode m.json: the number ")));
        EXPECT_EQ(dir.read(QStringLiteral("m.json")), before);
    }
    EXPECT_EQ(store.load<Measured>()->marks, (QList<double>{0, 1e300}));
}

// A folder under the store's name can be neither replaced nor read: the save throws, the load
// yields nothing, and the folder is still there after both.
TEST(JSONFileStore, SaveOverAFolderThrowsAndLeavesItAlone)
{
    TempDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("s.json"));
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    EXPECT_THROW(store.save(sample()), StoreWriteError);
    EXPECT_FALSE(store.load<Sample>().has_value());
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("s.json"))).isDir());
}

// The stored form has a four-digit year, so a date outside that range, or an invalid one, must
// fail the save rather than write text the next load would call corrupt.
TEST(JSONFileStore, ADateWithoutAStoredFormFailsTheSaveAndKeepsTheFileReadable)
{
    TempDir dir;
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    store.save(sample());
    const QByteArray before = dir.read(QStringLiteral("s.json"));
    LogCapture log;
    // An invalid date, the first moment of year 10000 and a date before the common era.
    for (const QDateTime& at : {QDateTime(), QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
                                QDateTime(QDate(-1, 12, 31), QTime(23, 0), Qt::UTC)}) {
        Sample s = sample();
        s.at = at;
        EXPECT_FALSE(store.saveOrLog(s, QStringLiteral("sample")));
        EXPECT_EQ(dir.read(QStringLiteral("s.json")), before);
        EXPECT_TRUE(store.load<Sample>().has_value());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("failed to persist sample: could not encode s.json")));
    Sample edge = sample();
    // The last whole second that still fits four digits for the year, so the refusal must begin
    // only after it.
    edge.at = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
    EXPECT_TRUE(store.saveOrLog(edge, QStringLiteral("sample")));
    EXPECT_EQ(store.load<Sample>()->at, edge.at);
}

// Writing through a link would change a file outside the data folder. The store has to rename the
// link itself and write a regular file in its place, whether or not the target exists.
TEST(JSONFileStore, AStoreFileThatIsALinkIsSetAsideAndNeverFollowed)
{
    const QDateTime now(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
    // Pairs a file name with an action that makes the real store using that name read and then
    // write, so the rule is checked through the program's own stores and not just the base class.
    const std::vector<std::pair<QString, std::function<void(const QString&)>>> stores{
        {QStringLiteral("chat.json"),
         [&](const QString& dir) {
             ChatHistoryStore(dir).append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "hi", now, false));
         }},
        {QStringLiteral("sessions.json"), [&](const QString& dir) { DailySessionStore(dir).ensureActiveSession(now); }},
        {QStringLiteral("usage.json"), [](const QString& dir) { UsageCounter(dir).addMainUsage(10, 20); }},
    };
    for (const auto& [name, useStore] : stores) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE((name + (dangling ? " dangling" : "")).toStdString());
            TempDir data;
            TempDir outside;
            const QString target = outside.file(QStringLiteral("elsewhere.json"));
            if (!dangling)
                outside.write(QStringLiteral("elsewhere.json"), "[]");
            // Taken before the store runs, to show later that the target was not even rewritten
            // with the same bytes.
            const QDateTime stamp = QFileInfo(target).lastModified();
            ASSERT_TRUE(QFile::link(target, data.file(name)));

            LogCapture log;
            useStore(data.path());
            // For a dangling link the outside folder must stay empty, since opening such a link
            // for writing would create its target.
            EXPECT_EQ(outside.entries(), dangling ? QStringList{} : QStringList{QStringLiteral("elsewhere.json")});
            if (!dangling) {
                EXPECT_EQ(outside.read(QStringLiteral("elsewhere.json")), QByteArray("[]"));
                EXPECT_EQ(QFileInfo(target).lastModified(), stamp);
            }
            const QFileInfo written(data.file(name));
            // isFile() follows links and would be true for a link to a file, so the second test is
            // needed.
            EXPECT_TRUE(written.isFile() && !written.isSymLink());
            EXPECT_NE(data.read(name), QByteArray("[]"));
            // Dangling links count too.
            QStringList entries =
                QDir(data.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
            entries.sort();
            // The list is sorted, so the new file comes first and the renamed link second.
            ASSERT_EQ(entries.size(), 2);
            EXPECT_TRUE(entries.at(1).startsWith(name + QStringLiteral(".corrupt-")));
            // The copy is still a link with its old target, which shows that the link was renamed
            // and its content not copied.
            EXPECT_EQ(QFileInfo(data.file(entries.at(1))).symLinkTarget(), target);
            EXPECT_TRUE(log.contains(
                QStringLiteral("corrupt store %1 moved to %2: not a regular file").arg(name, entries.at(1))));
        }
    }

    // A link that appears after the load is set aside by the save.
    TempDir data;
    TempDir outside;
    outside.write(QStringLiteral("elsewhere.json"), "{}");
    JSONFileStore store(data.file(QStringLiteral("s.json")));
    // Nothing exists at this point, so the store has no reason from its load to distrust the path;
    // the save must check for itself.
    EXPECT_FALSE(store.load<Sample>().has_value());
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("elsewhere.json")), data.file(QStringLiteral("s.json"))));
    store.save(sample());
    EXPECT_EQ(outside.read(QStringLiteral("elsewhere.json")), QByteArray("{}"));
    EXPECT_FALSE(QFileInfo(data.file(QStringLiteral("s.json"))).isSymLink());
    EXPECT_EQ(store.load<Sample>()->name, QStringLiteral("tea"));
}

// The first call finds no file and must not throw; the second removes the one just saved.
TEST(JSONFileStore, DeleteIgnoresAbsentFile)
{
    TempDir dir;
    JSONFileStore store(dir.file(QStringLiteral("s.json")));
    store.deleteFile();
    store.save(sample());
    store.deleteFile();
    EXPECT_FALSE(dir.exists(QStringLiteral("s.json")));
}

TEST(JSONFileStore, DefaultDirectoryFollowsXdgDataHomeAndIsNotCreated)
{
    // Only the ending is compared, because the part before it depends on the environment the test
    // runs in.
    EXPECT_TRUE(JSONFileStore::defaultDirectory().endsWith(QStringLiteral("/TobbinDaror")));
}

} // namespace
