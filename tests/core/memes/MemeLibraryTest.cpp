/*
 * Checks the path from a folder on disk to a picked meme: parsing memes.json, decoding images into
 * animations, merging a bundled and a user folder into one validated list, and choosing from it by
 * emotion and weight. The loading tests write images and manifests through Folders, run a load and
 * then look at the memes, the issues, the summary line or the captured log. Changes on disk reach
 * the library only through such a load. Constructing the library puts starter files into the user
 * folder, which the tests then overwrite.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScopeGuard>
#include <QThreadPool>

#include <QCoroTask>

#include "support/MemeFixtures.h"
#include "memes/MemeAnimation.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeManifest.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

namespace {

// A failed open ends only this helper, not the test that called it. Parent folders are created
// first, so nested paths such as data/memes need no setup.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps the library's own order, so a comparison also checks how the memes are sorted.
QStringList ids(const MemeLibrary& library)
{
    QStringList out;
    for (const Meme& meme : library.memes())
        out.append(meme.id);
    return out;
}

// The frame tests tell pictures apart by size alone, so the colour does not matter.
QImage solid(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    return image;
}

// A user folder and a bundled folder in one temporary directory.
struct Folders
{
    TempDir temp;
    // Two levels deep, so that ".." from the user folder leads to data/, still inside the
    // temporary directory.
    QString user = temp.file("data/memes");
    QString bundled = temp.file("bundle/memes");
    // Writes a real 8x8 PNG, so an entry for it can only be skipped for its path, tags or weight.
    void image(const QString& folder, const QString& name) const
    {
        writeFile(QDir(folder).filePath(name), MemeFixtures::png(8, 8));
    }
    // Replaces the whole manifest, including the starter one from the constructor.
    void manifest(const QString& folder, const QByteArray& json) const
    {
        writeFile(QDir(folder).filePath("memes.json"), json);
    }
};

} // namespace

// ---- Records ---------------------------------------------------------------------------------------------

TEST(MemeManifestTest, ReadsAllOrNothing)
{
    struct Case
    {
        const char* json;
        bool readable;
    };
    // The list of tags is required but may be empty, null stands for an absent weight or name, and
    // unknown keys are ignored. A wrong type rejects the whole manifest: in the "ok.gif" case the
    // valid first entry is lost along with the second.
    const Case cases[] = {
        {R"({"memes": []})", true},
        {R"({"memes": [{"file": "a.gif", "emotions": []}]})", true},
        {R"({"memes": [{"file": "a.gif", "emotions": ["amused"], "weight": null, "name": null, "extra": 1}], "x": 2})",
         true},
        {R"({"memes": [{"file": "a.gif"}]})", false},
        {R"({"memes": [{"emotions": ["amused"]}]})", false},
        {R"({"memes": [{"file": "a.gif", "emotions": ["amused", null]}]})", false},
        {R"({"memes": [{"file": "a.gif", "emotions": ["amused"], "weight": "2"}]})", false},
        {R"({"memes": [{"file": "ok.gif", "emotions": []}, {"file": 3, "emotions": []}]})", false},
        {R"({})", false},
        {R"([])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a message from an earlier case cannot count for this
        // one.
        QString error;
        const auto manifest = MemeManifest::fromBytes(c.json, &error);
        EXPECT_EQ(manifest.has_value(), c.readable) << c.json;
        EXPECT_EQ(error.isEmpty(), c.readable) << c.json;
    }
}

TEST(MemeManifestTest, WritesSortedKeysAndKeepsUnknownTagsInOrder)
{
    // The keys stand in another order than the output uses, and "happy " ends in a space: tags are
    // kept letter for letter, neither trimmed nor lower-cased, so a save does not alter what the
    // user typed.
    const auto manifest = MemeManifest::fromBytes(
        R"({"memes": [{"name": "Cat", "weight": null, "file": "cat.gif", "emotions": ["Sad", "amused", "happy "]}]})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->memes.first().weight, std::nullopt);
    const QByteArray written = manifest->toBytes();
    // The null weight was read as absent, and an absent value is left out instead of being written
    // as null.
    EXPECT_FALSE(written.contains("weight"));
    EXPECT_LT(written.indexOf("emotions"), written.indexOf("file"));
    EXPECT_LT(written.indexOf("file"), written.indexOf("name"));
    EXPECT_EQ(MemeManifest::fromBytes(written), manifest);
    EXPECT_EQ(manifest->memes.first().emotions, (QStringList{"Sad", "amused", "happy "}));
}

TEST(MemeAnimationTest, FrameAtLoopsOverTheDurations)
{
    // The width of a picture is its number, 1 to 3, and that is what the cases compare.
    QList<QImage> frames{solid(1, 1), solid(2, 2), solid(3, 3)};
    const MemeAnimation animation(frames, {0.25, 0.25, 0.5});
    // The frames end at 0.25, 0.5 and 1.0 s, and the moment a frame ends belongs to the next one,
    // so 0.25 shows frame 2. Whole loops are taken off: 1.0 becomes 0 and 2.3 becomes 0.3. A
    // negative time gives the first frame instead of wrapping round to 0.9, and NaN ends at the
    // last.
    const std::pair<double, int> cases[] = {{0, 1},   {0.25, 2}, {0.6, 3},         {1.0, 1},
                                            {2.3, 2}, {-0.1, 1}, {std::nan(""), 3}};
    for (const auto& [elapsed, expected] : cases)
        EXPECT_EQ(animation.frame(elapsed).width(), expected) << elapsed;

    const MemeAnimation still({solid(5, 5)}, {0.1});
    EXPECT_EQ(still.frame(123.4).width(), 5);

    // Without any frame time the total is raised to 0.001 s, which keeps the loop length above
    // zero. No frame ends later than the elapsed time, so the last one shows, even at 0.
    const MemeAnimation zero({solid(1, 1), solid(2, 2)}, {0, 0});
    EXPECT_DOUBLE_EQ(zero.totalDuration(), 0.001);
    EXPECT_EQ(zero.frame(0).width(), 2);
    EXPECT_EQ(zero.frame(7.5).width(), 2);

    // There must be at least one frame, and exactly one duration for each.
    EXPECT_THROW(MemeAnimation({}, {}), std::invalid_argument);
    EXPECT_THROW(MemeAnimation({solid(1, 1)}, {0.1, 0.2}), std::invalid_argument);
}

// ---- Decoding --------------------------------------------------------------------------------------------

TEST(MemeDecodeTest, GifFramesKeepTheirDelaysWithinBounds)
{
    TempDir temp;
    // GIF delays count hundredths of a second: 10 and 50 become 0.1 and 0.5 s.
    writeFile(temp.file("two.gif"), MemeFixtures::gif(6, 4, {10, 50}));
    const auto two = MemeLibrary::decodeAnimation(temp.file("two.gif"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->frames().size(), 2);
    EXPECT_EQ(two->durations(), (QList<double>{0.1, 0.5}));
    EXPECT_EQ(two->frames()[0].size(), QSize(6, 4));
    EXPECT_EQ(QColor(two->frames()[0].pixel(0, 0)), QColor(Qt::red));
    EXPECT_EQ(QColor(two->frames()[1].pixel(5, 3)), QColor(Qt::green));

    // No delay gives 0.1 s, and nothing is shorter than 0.02 s.
    writeFile(temp.file("fast.gif"), MemeFixtures::gif(2, 2, {0, 1, 2}));
    const auto fast = MemeLibrary::decodeAnimation(temp.file("fast.gif"));
    ASSERT_TRUE(fast);
    // The delay of 1, which is 0.01 s, is raised to 0.02 s; 2 is just long enough to pass
    // unchanged.
    EXPECT_EQ(fast->durations(), (QList<double>{0.1, 0.02, 0.02}));

    // The parentheses matter: they make 200 delays of 3, where braces would make a list of two
    // numbers. Only the first 120 frames' worth is kept, which bounds the memory one file can
    // take.
    writeFile(temp.file("long.gif"), MemeFixtures::gif(2, 2, QList<int>(200, 3)));
    const auto longGif = MemeLibrary::decodeAnimation(temp.file("long.gif"));
    ASSERT_TRUE(longGif);
    EXPECT_EQ(longGif->frames().size(), 120);
}

TEST(MemeDecodeTest, StillsAreCappedAndTurnedUpright)
{
    TempDir temp;
    // The longer side is limited to 512 and the proportions stay, so 1024x300 is halved to
    // 512x150. A still gets a single duration of 0.1 s.
    writeFile(temp.file("wide.png"), MemeFixtures::png(1024, 300));
    const auto wide = MemeLibrary::decodeAnimation(temp.file("wide.png"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->frames().first().size(), QSize(512, 150));
    EXPECT_EQ(wide->durations(), QList<double>{0.1});

    // Orientation 6: the dark left half of the stored picture ends up on top.
    writeFile(temp.file("turned.jpg"), MemeFixtures::jpegWithOrientation(40, 20, 6));
    const auto turned = MemeLibrary::decodeAnimation(temp.file("turned.jpg"));
    ASSERT_TRUE(turned);
    const QImage upright = turned->frames().first();
    EXPECT_EQ(upright.size(), QSize(20, 40));
    // JPEG is lossy, so the halves are told apart by wide grey limits instead of exact colours. In
    // the 40 pixels of height, 5 and 35 lie well away from the blurred border in the middle.
    EXPECT_LT(qGray(upright.pixel(10, 5)), 60);
    EXPECT_GT(qGray(upright.pixel(10, 35)), 200);

    // A JPEG named .gif still decodes: the content decides.
    writeFile(temp.file("misnamed.gif"), MemeFixtures::jpegWithOrientation(8, 8, 1));
    EXPECT_TRUE(MemeLibrary::decodeAnimation(temp.file("misnamed.gif")));

    writeFile(temp.file("notes.gif"), "not an image at all");
    EXPECT_FALSE(MemeLibrary::decodeAnimation(temp.file("notes.gif")));
    EXPECT_FALSE(MemeLibrary::decodeAnimation(temp.file("absent.png")));
    const QByteArray gif = MemeFixtures::gif(4, 4, {10, 10});
    // A GIF that breaks off gives no animation at all, not the part that could still be read.
    writeFile(temp.file("cut.gif"), gif.left(gif.size() / 2));
    EXPECT_FALSE(MemeLibrary::decodeAnimation(temp.file("cut.gif")));
}

TEST(MemeDecodeTest, AnimatedPngFramesAndDelays)
{
    TempDir temp;
    // The delays are fractions of a second: 1/4 gives 0.25, 1/200 is 0.005 and rises to the lower
    // bound of 0.02, and 0/0 falls back to 0.1 like a GIF frame without a delay.
    writeFile(temp.file("blink.png"),
              MemeFixtures::apng(10, 6, {Qt::red, Qt::blue, Qt::green}, {{1, 4}, {0, 0}, {1, 200}}));
    const auto blink = MemeLibrary::decodeAnimation(temp.file("blink.png"));
    ASSERT_TRUE(blink);
    ASSERT_EQ(blink->frames().size(), 3);
    EXPECT_EQ(blink->durations(), (QList<double>{0.25, 0.1, 0.02}));
    EXPECT_EQ(QColor(blink->frames()[0].pixel(3, 3)), QColor(Qt::red));
    EXPECT_EQ(QColor(blink->frames()[1].pixel(3, 3)), QColor(Qt::blue));
    EXPECT_EQ(QColor(blink->frames()[2].pixel(9, 5)), QColor(Qt::green));

    QByteArray broken = MemeFixtures::apng(10, 6, {Qt::red, Qt::blue}, {{1, 10}, {1, 10}});
    // Thirty bytes reach past PNG's 12-byte closing chunk into the data before it. The whole file
    // is refused although its beginning is intact.
    broken.truncate(broken.size() - 30);
    writeFile(temp.file("broken.png"), broken);
    EXPECT_FALSE(MemeLibrary::decodeAnimation(temp.file("broken.png")));
}

// ---- Loading ---------------------------------------------------------------------------------------------

TEST(MemeLibraryTest, StarterFilesAreWrittenOnceAndExactly)
{
    // Compared byte for byte with what the library writes, so a change to that text has to be made
    // here too, down to spaces and line ends. In this raw string a closing parenthesis directly
    // followed by a double quote would end the text early.
    const QString expected = QString::fromUtf8(R"(TOBBIN DAROR — MEME LIBRARY

Meme mode: after a chat reply, a small classifier judges the emotional
register of the exchange and your buddy briefly becomes a meme from this
folder that matches it.

HOW TO ADD A MEME
1. Drop an image file into this folder (GIF, PNG, JPEG, WebP; GIFs play
   animated).
2. Add an entry to memes.json:

   {
     "memes": [
       { "file": "this-is-fine.gif", "emotions": ["frustrated"], "weight": 1.0, "name": "This is fine" }
     ]
   }

   - file:     the filename in this folder (required)
   - emotions: one or more tags from the list below (required)
   - weight:   optional, default 1 — higher = picked more often among
               memes sharing an emotion
   - name:     optional label for your own reference

EMOTION TAGS (pick from these exactly):
- amused: something genuinely funny, witty, or absurd just happened
- celebrating: a win — success, relief, shipped it, fixed it, good news
- frustrated: stuck, annoyed, things breaking, exasperation
- confused: puzzlement, "wait what", things not adding up
- skeptical: doubt, side-eye, "are you sure about that"
- offended: indignation at a perceived slight — "excuse me?", playful offense taken
- shocked: surprise, disbelief, an unexpected twist
- sympathetic: the user is tired, sad, stressed, or needs comfort
- smug: told-you-so, a clever comeback, playful self-satisfaction

NOTES
- Entries with unknown tags or missing files are skipped (and logged),
  not fatal — the rest of the library still loads.
- Edits are picked up automatically; no restart needed. Settings →
  Daror → "Reload library" forces a rescan.
- The classifier can always decide the moment doesn't call for a meme;
  an empty or sparse library just means fewer memes, never errors.)");
    Folders f;
    MemeLibrary library(f.user, std::nullopt);
    TempDir& temp = f.temp;
    // The starter files are there as soon as the constructor returns, before any load.
    EXPECT_EQ(temp.read("data/memes/memes.json"), QByteArray(R"({"memes": []})"));
    const QByteArray readme = temp.read("data/memes/README.txt");
    EXPECT_EQ(readme, expected.toUtf8());
    EXPECT_EQ(readme.count('\n'), 40);
    EXPECT_FALSE(readme.endsWith('\n'));

    writeFile(f.user + "/README.txt", "mine");
    // A second library on the same folder finds a README and leaves the user's text alone.
    MemeLibrary again(f.user, std::nullopt);
    EXPECT_EQ(temp.read("data/memes/README.txt"), QByteArray("mine"));

    // Before the first load the summary is a placeholder and pick() has nothing to offer.
    EXPECT_EQ(library.summaryLine(), QStringLiteral("…"));
    EXPECT_FALSE(library.pick(MemeEmotion::amused, std::nullopt, [] { return 0.0; }));
    QCoro::waitFor(library.reload());
    EXPECT_EQ(library.summaryLine(), QStringLiteral("empty — add memes to get started"));
}

TEST(MemeLibraryTest, ValidationReportsEachSkippedEntry)
{
    Folders f;
    MemeLibrary library(f.user, f.bundled);
    for (const char* name : {"a.png", "b.png", "shared.png", "10.png", "9.png", "B.png"})
        f.image(f.user, name);
    f.image(f.bundled, "shared.png");
    f.image(f.bundled, "kept.png");
    // Reachable only through "..": must never load.
    f.image(f.temp.file("data"), "escape.png");
    // A valid user entry replaces the bundled one of the same name, as for shared.png. An invalid
    // one, as for kept.png, leaves the bundled meme in place.
    f.manifest(f.bundled, R"({"memes": [
        {"file": "shared.png", "emotions": ["amused"], "name": "Bundled"},
        {"file": "kept.png", "emotions": ["smug"]}]})");
    // Of these eleven entries six are skipped and five accepted, two of them for 9.png, where the
    // later one wins. With the bundled kept.png that makes five memes. The first gone.png is
    // reported for its weight although the image is absent too, so the weight is checked before
    // the image.
    f.manifest(f.user, R"({"memes": [
        {"file": "shared.png", "emotions": ["shocked"], "name": "Mine"},
        {"file": "kept.png", "emotions": ["happy", "Sad"]},
        {"file": "a.png", "emotions": []},
        {"file": "b.png", "emotions": ["amused"], "weight": 0},
        {"file": "gone.png", "emotions": ["amused"], "weight": -1},
        {"file": "gone.png", "emotions": ["amused"]},
        {"file": "../escape.png", "emotions": ["amused"]},
        {"file": "10.png", "emotions": ["amused", "Amused", "amused "], "name": ""},
        {"file": "9.png", "emotions": ["amused"], "weight": 1},
        {"file": "9.png", "emotions": ["smug"], "weight": 2},
        {"file": "B.png", "emotions": ["confused"]}]})");

    LogCapture log;
    QCoro::waitFor(library.reload());
    // Sorted by character code, not by number or alphabet: "1" comes before "9", and the capital
    // "B" before the small "k".
    EXPECT_EQ(ids(library), (QStringList{"10.png", "9.png", "B.png", "kept.png", "shared.png"}));
    EXPECT_EQ(library.issues(),
              (QStringList{"kept.png: no known emotion tag (got: happy, Sad)", "a.png: no known emotion tag",
                           "b.png: weight must be positive", "gone.png: weight must be positive",
                           "gone.png: missing or undecodable image", "../escape.png: missing or undecodable image"}));
    EXPECT_EQ(library.summaryLine(), QStringLiteral("5 memes · 6 skipped"));
    // The entries are kept as read, skipped and repeated ones included.
    EXPECT_EQ(library.userEntries().size(), 11);

    const Meme& shared = library.memes()[4];
    EXPECT_EQ(shared.name, QStringLiteral("Mine"));
    EXPECT_EQ(shared.emotions, std::set<MemeEmotion>{MemeEmotion::shocked});
    const Meme& nine = library.memes()[1];
    EXPECT_EQ(nine.emotions, std::set<MemeEmotion>{MemeEmotion::smug});
    EXPECT_EQ(nine.weight, 2);
    EXPECT_EQ(library.memes()[0].name, QString()); // an empty name counts as present
    EXPECT_EQ(library.memes()[3].name, QStringLiteral("kept.png"));

    EXPECT_TRUE(log.contains("daror: meme library: 10.png: ignoring unknown emotion tag(s): Amused, amused "));
    EXPECT_TRUE(log.contains("daror: meme library: skipped b.png: weight must be positive"));
    // Ignored tags are logged ahead of skipped entries, although kept.png stands before 10.png in
    // the manifest.
    EXPECT_LT(log.lines().indexOf("daror: meme library: 10.png: ignoring unknown emotion tag(s): Amused, amused "),
              log.lines().indexOf("daror: meme library: skipped kept.png: no known emotion tag (got: happy, Sad)"));

    // The same state at the next loads is not logged again; what changed is, and so is a problem that comes back.
    log.clear();
    QCoro::waitFor(library.reload());
    QCoro::waitFor(library.reload());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    // With the image present that issue vanishes without a log line, and deleting the image brings
    // back the single line expected below. The entry with weight -1 stays an issue throughout and
    // is not logged again.
    f.image(f.user, "gone.png");
    QCoro::waitFor(library.reload());
    QFile::remove(f.user + "/gone.png");
    QCoro::waitFor(library.reload());
    EXPECT_EQ(log.lines(), QStringList{"daror: meme library: skipped gone.png: missing or undecodable image"});
}

TEST(MemeLibraryTest, UnreadableManifestIsOneIssueAndTheOtherFolderStillLoads)
{
    Folders f;
    MemeLibrary library(f.user, f.bundled);
    f.image(f.bundled, "a.png");
    f.manifest(f.bundled, R"({"memes": [{"file": "a.png", "emotions": ["amused"]}]})");
    // The entry has no emotions, which makes the whole manifest unreadable. The bundled a.png
    // still loads, and the manifest itself counts as one skipped item in the summary.
    f.manifest(f.user, R"({"memes": [{"file": "a.png"}]})");
    QCoro::waitFor(library.reload());
    EXPECT_EQ(ids(library), QStringList{"a.png"});
    ASSERT_EQ(library.issues().size(), 1);
    EXPECT_TRUE(library.issues().first().startsWith("memes.json: unreadable manifest ("));
    EXPECT_TRUE(library.userEntries().isEmpty());
    EXPECT_EQ(library.summaryLine(), QStringLiteral("1 memes · 1 skipped"));

    // Without the bundled manifest: nothing loads, one issue.
    QFile::remove(f.bundled + "/memes.json");
    QCoro::waitFor(library.reload());
    // The absent bundled manifest adds no issue of its own. Because one issue remains, the summary
    // gives the counts instead of the wording for an empty library.
    EXPECT_EQ(library.summaryLine(), QStringLiteral("0 memes · 1 skipped"));
}

TEST(MemeLibraryTest, ReloadIfChangedLooksOnlyAtManifestDates)
{
    Folders f;
    MemeLibrary library(f.user, std::nullopt);
    f.image(f.user, "a.png");
    f.manifest(f.user, R"({"memes": [{"file": "a.png", "emotions": ["amused"]}]})");
    // Nothing has been loaded yet, so this first call does a full load.
    QCoro::waitFor(library.reloadIfChanged());
    EXPECT_EQ(library.count(), 1);

    // A removed image alone changes nothing until the manifest's date moves.
    QFile::remove(f.user + "/a.png");
    QCoro::waitFor(library.reloadIfChanged());
    EXPECT_EQ(library.count(), 1);

    QFile manifest(f.user + "/memes.json");
    ASSERT_TRUE(manifest.open(QIODevice::ReadWrite));
    // The date is set 5 s ahead explicitly, because a rewrite this soon could leave the same date
    // on a file system with coarse timestamps. The content stays as it was, so the date alone
    // triggers the load.
    ASSERT_TRUE(manifest.setFileTime(QFileInfo(manifest).lastModified().addSecs(5), QFileDevice::FileModificationTime));
    manifest.close();
    QCoro::waitFor(library.reloadIfChanged());
    EXPECT_EQ(library.count(), 0);
    EXPECT_EQ(library.issues(), QStringList{"a.png: missing or undecodable image"});

    // A manifest that disappears counts as a change too.
    QFile::remove(f.user + "/memes.json");
    QCoro::waitFor(library.reloadIfChanged());
    EXPECT_TRUE(library.issues().isEmpty());
}

TEST(MemeLibraryTest, LoadsWhereTheWorkerPoolHasOneThread)
{
    // One thread is what the pool has on a single-CPU machine. A load that waited on a worker for its decoding,
    // which needs a worker of the same pool, would never end there.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // Put back even after a failure: with more threads a stuck load can finish, and no worker is left waiting.
    const auto restore = qScopeGuard([&] {
        pool->setMaxThreadCount(threads);
        pool->waitForDone();
    });

    Folders f;
    // Shared with the coroutine below, as is the flag: if the wait fails, the test returns while
    // the load may still be running, and both have to outlive it.
    auto library = std::make_shared<MemeLibrary>(f.user, std::nullopt);
    f.image(f.user, "a.png");
    f.image(f.user, "b.png");
    f.manifest(f.user,
               R"({"memes": [{"file": "a.png", "emotions": ["amused"]}, {"file": "b.png", "emotions": ["smug"]}]})");
    const auto loaded = std::make_shared<bool>(false);
    // Both pointers are passed as parameters, which a coroutine copies into its frame. Captures
    // would live in the lambda object, which is gone at the end of this statement while the
    // coroutine may still be suspended.
    auto loading = [](std::shared_ptr<MemeLibrary> library, std::shared_ptr<bool> loaded) -> QCoro::Task<void> {
        co_await library->reload();
        *loaded = true;
    }(library, loaded);
    // QCoro::waitFor would hang together with a stuck load; this wait can give up and let the test
    // fail.
    ASSERT_TRUE(waitUntil([&] { return *loaded; })) << "the load never ended";
    EXPECT_EQ(ids(*library), (QStringList{"a.png", "b.png"}));
}

TEST(MemeLibraryTest, PickIsWeightedAndAvoidsTheLastMemeWhenItCan)
{
    Folders f;
    MemeLibrary library(f.user, std::nullopt);
    for (const char* name : {"a.png", "b.png", "c.png", "solo.png"})
        f.image(f.user, name);
    f.manifest(f.user, R"({"memes": [
        {"file": "a.png", "emotions": ["amused"]},
        {"file": "b.png", "emotions": ["amused"]},
        {"file": "c.png", "emotions": ["amused"], "weight": 2},
        {"file": "solo.png", "emotions": ["smug"]}]})");
    QCoro::waitFor(library.reload());

    struct Case
    {
        MemeEmotion emotion;
        std::optional<QString> excluding;
        double random;
        std::optional<QString> expected;
    };
    // For amused the weights 1, 1 and 2 add up to 4, and random times that total gives a position:
    // up to 1 is a.png, up to 2 is b.png, the rest c.png. So 0.5 gives 2.0, still b.png, and 0.26
    // gives 1.04. A negative value ends at the first meme. Without c.png the total is 2, and 0.99
    // gives 1.98, again b.png. solo.png comes back although it is excluded, since no other smug
    // meme exists.
    const Case cases[] = {
        {MemeEmotion::amused, std::nullopt, 0.5, "b.png"},
        {MemeEmotion::amused, std::nullopt, 0.0, "a.png"},
        {MemeEmotion::amused, std::nullopt, -3, "a.png"},
        {MemeEmotion::amused, std::nullopt, 1.0, "c.png"},
        {MemeEmotion::amused, std::nullopt, 0.26, "b.png"},
        {MemeEmotion::amused, QString("a.png"), 0.0, "b.png"},
        {MemeEmotion::amused, QString("c.png"), 0.99, "b.png"},
        {MemeEmotion::smug, QString("solo.png"), 0.5, "solo.png"},
        {MemeEmotion::shocked, std::nullopt, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto meme = library.pick(c.emotion, c.excluding, [&] { return c.random; });
        EXPECT_EQ(meme ? std::optional<QString>(meme->id) : std::nullopt, c.expected) << c.random;
    }
    // With the default arguments the outcome is not fixed, so only the presence of a meme is
    // checked.
    EXPECT_TRUE(library.pick(MemeEmotion::amused));
}
