/*
 * Checks how a meme library edits its user folder: importing images, setting tags and deleting
 * entries, each saved to memes.json. The editing tests build a Fixture, drive the library's
 * coroutines with QCoro::waitFor and compare two views, the entries onDisk parses back from the
 * manifest and those the library holds in memory. A manifest written by hand needs a reload()
 * before the library knows its entries. Failed loads, failed saves and operations started together
 * are covered as well.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>

#include "support/MemeFixtures.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryError.h"
#include "memes/MemeManifest.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"

namespace {

// ASSERT_TRUE returns only from the function it stands in, which has to be void, so the calling
// test runs on after a failed open. The file closes when the function ends, so the bytes are on
// disk before the library looks.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parses memes.json afresh instead of asking the library, which shows what was really saved. An
// absent or unreadable manifest gives the same empty list as one without entries.
QList<MemeManifestEntry> onDisk(const QString& folder)
{
    const auto manifest = MemeManifest::fromBytes(readFile(folder + "/memes.json"));
    return manifest ? manifest->memes : QList<MemeManifestEntry>{};
}

struct Fixture
{
    TempDir temp;
    QString user = temp.file("memes");
    // Puts the file into incoming/, outside the library folder, so an import has to copy it.
    // Without explicit bytes the content is a 4x4 PNG whatever the name says, so "notes" and
    // ".DS_Store" hold real images.
    QString source(const QString& name, const QByteArray& bytes = MemeFixtures::png(4, 4)) const
    {
        const QString path = temp.file("incoming/" + name);
        writeFile(path, bytes);
        return path;
    }
};

} // namespace

TEST(MemeNamesTest, GuessEmotionAndDisplayName)
{
    // Only the first word counts, in upper or lower case: "lol-cat" matches, "cat-lol" does not.
    // Separators end a word, so "side-eye" begins with the unknown "side" while "sideeye" is
    // known. Leading separators are skipped, as in "__OMG__".
    const std::pair<const char*, std::optional<MemeEmotion>> guesses[] = {
        {"Funny-Cat.GIF", MemeEmotion::amused},
        {"lol-cat.gif", MemeEmotion::amused},
        {"cat-lol.gif", std::nullopt},
        {"side-eye.gif", std::nullopt},
        {"sideeye.png", MemeEmotion::skeptical},
        {"smug_face.jpg", MemeEmotion::smug},
        {"__OMG__.webp", MemeEmotion::shocked},
        {"hug me.png", MemeEmotion::sympathetic},
        {".gif", std::nullopt},
        {"celebrate", MemeEmotion::celebrating},
    };
    for (const auto& [name, expected] : guesses)
        EXPECT_EQ(MemeLibrary::guessEmotion(name), expected) << name;

    // Only the last extension goes, so "my_cat.final.png" keeps "final" and its inner dot turns
    // into a space. The first letter is raised, the others keep their case. If only separators
    // would remain, the whole file name is used.
    const std::pair<const char*, const char*> names[] = {
        {"this-is-fine.gif", "This is fine"},
        {"my_cat.final.png", "My cat final"},
        {"Funny-Cat.GIF", "Funny Cat"},
        {"two words.png", "Two words"},
        {"---.gif", "---.gif"},
        {"notes", "Notes"},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(MemeLibrary::displayName(name), QString::fromUtf8(expected)) << name;
}

TEST(MemeEditingTest, ImportCopiesUnderUniqueNamesWithGuessedTags)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    const QString cat = f.source("cat.gif", MemeFixtures::gif(3, 3, {10, 10}));
    const QString funny = f.source("Funny-Cat.GIF", MemeFixtures::gif(3, 3, {10}));
    const QString notes = f.source("notes");
    const QString hidden = f.source(".DS_Store");
    const QString text = f.source("readme.gif", "just words");
    // A PNG signature over garbage opens but never decodes: the next load would skip it.
    const QString broken = f.source("broken.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'Z'));

    const ImportResult first = QCoro::waitFor(library.importImages(
        {cat, cat, funny, notes, notes, hidden, text, f.temp.file("nope.png"), broken}, std::nullopt));
    EXPECT_EQ(first.imported, (QStringList{"cat.gif", "cat-2.gif", "Funny-Cat.GIF", "notes", "notes-2"}));
    // .DS_Store holds a valid PNG and fails for its name, readme.gif for its content. One failure
    // does not end the run: the files after it are still examined.
    EXPECT_EQ(first.failed, (QStringList{".DS_Store", "readme.gif", "nope.png", "broken.png"}));
    EXPECT_FALSE(QFileInfo::exists(f.user + "/broken.png"));
    EXPECT_EQ(readFile(f.user + "/cat-2.gif"), readFile(cat));

    const QList<MemeManifestEntry> entries = onDisk(f.user);
    ASSERT_EQ(entries.size(), 5);
    // Tag and label match what guessEmotion and displayName give for this name; "cat" names no
    // emotion, so cat.gif stays untagged.
    EXPECT_EQ(entries[2], (MemeManifestEntry{"Funny-Cat.GIF", {"amused"}, std::nullopt, QString("Funny Cat")}));
    EXPECT_EQ(entries[0], (MemeManifestEntry{"cat.gif", {}, std::nullopt, QString("Cat")}));
    EXPECT_EQ(library.userEntries(), entries);
    // Untagged imports wait in the entries but never load.
    EXPECT_EQ(library.count(), 1);

    // A name whose file was deleted by hand is still taken; a given emotion wins over the guess.
    QFile::remove(f.user + "/cat.gif");
    const ImportResult second = QCoro::waitFor(library.importImages({cat}, MemeEmotion::smug));
    EXPECT_EQ(second.imported, QStringList{"cat-3.gif"});
    EXPECT_EQ(library.userEntries().last().emotions, QStringList{"smug"});

    // An empty or useless list still saves and reloads.
    writeFile(f.user + "/memes.json", R"({"memes":[]})");
    QCoro::waitFor(library.reload());
    const ImportResult none = QCoro::waitFor(library.importImages({hidden}, std::nullopt));
    EXPECT_TRUE(none.imported.isEmpty());
    EXPECT_EQ(readFile(f.user + "/memes.json"), MemeManifest{}.toBytes());
}

TEST(MemeEditingTest, SetTagSavesOnlyWhenItMayChangeSomething)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    writeFile(f.user + "/a.png", MemeFixtures::png(4, 4));
    // The spacing differs from what the library writes, so a save shows up as changed bytes.
    // "Weird" is no known emotion and must survive the edits.
    const QByteArray handWritten = R"({"memes": [{"file": "a.png", "emotions": ["Weird", "amused"]}]})";
    writeFile(f.user + "/memes.json", handWritten);
    QCoro::waitFor(library.reload());

    // Adding a tag that is already there, or tagging a name without an entry, must leave the
    // hand-made text untouched.
    QCoro::waitFor(library.setTag("a.png", MemeEmotion::amused, true));
    EXPECT_EQ(readFile(f.user + "/memes.json"), handWritten);
    QCoro::waitFor(library.setTag("missing.png", MemeEmotion::smug, true));
    EXPECT_EQ(readFile(f.user + "/memes.json"), handWritten);

    // Taking away a tag that is not there still saves: the tags stay the same and only the layout
    // of the text changes.
    QCoro::waitFor(library.setTag("a.png", MemeEmotion::smug, false));
    EXPECT_NE(readFile(f.user + "/memes.json"), handWritten);
    EXPECT_EQ(onDisk(f.user).first().emotions, (QStringList{"Weird", "amused"}));

    QCoro::waitFor(library.setTag("a.png", MemeEmotion::shocked, true));
    QCoro::waitFor(library.setTag("a.png", MemeEmotion::amused, false));
    EXPECT_EQ(onDisk(f.user).first().emotions, (QStringList{"Weird", "shocked"}));
    ASSERT_EQ(library.count(), 1);
    // The unknown tag stays in the file but is left out of the loaded meme.
    EXPECT_EQ(library.memes().first().emotions, std::set<MemeEmotion>{MemeEmotion::shocked});
}

TEST(MemeEditingTest, DeleteTouchesOnlyPlainNamesInsideTheFolder)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    writeFile(f.user + "/a.png", MemeFixtures::png(4, 4));
    // Lies beside the memes folder, where "../settings.json" leads from inside it.
    writeFile(f.temp.file("settings.json"), "{}");
    writeFile(f.user + "/memes.json", R"({"memes": [
        {"file": "a.png", "emotions": ["amused"]},
        {"file": "../settings.json", "emotions": ["amused"]},
        {"file": "gone.png", "emotions": ["amused"]}]})");
    QCoro::waitFor(library.reload());

    // The entry goes, as the empty list at the end shows, but the file outside the folder stays.
    QCoro::waitFor(library.deleteMeme("../settings.json"));
    EXPECT_TRUE(QFileInfo::exists(f.temp.file("settings.json")));
    QCoro::waitFor(library.deleteMeme("a.png"));
    EXPECT_FALSE(QFileInfo::exists(f.user + "/a.png"));
    // The image may already be gone: the entry still goes.
    QCoro::waitFor(library.deleteMeme("gone.png"));
    QCoro::waitFor(library.deleteMeme("never-listed.png"));
    EXPECT_TRUE(onDisk(f.user).isEmpty());
    EXPECT_TRUE(library.userEntries().isEmpty());
}

TEST(MemeEditingTest, UnreadableManifestIsMovedAsideBeforeTheFirstSave)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    const QByteArray handWritten = R"({"memes": [{"file": "mine.gif", "emotions": ["amused"],}]})";
    writeFile(f.user + "/memes.json", handWritten);
    QCoro::waitFor(library.reload());
    EXPECT_TRUE(library.userEntries().isEmpty());

    // Capturing starts after the reload, so the line found below comes from the import: a failed
    // load alone does not move the file.
    LogCapture log;
    QCoro::waitFor(library.importImages({f.source("new.png")}, MemeEmotion::smug));
    const QStringList aside = QDir(f.user).entryList({"memes.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readFile(f.user + "/" + aside.first()), handWritten);
    EXPECT_TRUE(log.contains("daror: corrupt store memes.json moved to " + aside.first()));
    EXPECT_EQ(onDisk(f.user), (QList<MemeManifestEntry>{{"new.png", {"smug"}, std::nullopt, QString("New")}}));
    EXPECT_EQ(library.count(), 1);
}

TEST(MemeEditingTest, ManifestRepairedByHandAfterAFailedLoadKeepsItsEntriesThroughTheNextImport)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    writeFile(f.user + "/mine.png", MemeFixtures::png(4, 4));
    writeFile(f.user + "/memes.json", R"({"memes": [{"file": "mine.png", "emotions": ["amused"],}]})");
    QCoro::waitFor(library.reload());
    ASSERT_TRUE(library.userEntries().isEmpty());

    // The trailing comma is mended while the library still holds the failed load.
    writeFile(f.user + "/memes.json", R"({"memes": [{"file": "mine.png", "emotions": ["amused"], "weight": 2}]})");
    // The import has to read the file again before it saves. Building on the empty list in memory
    // would lose mine.png and its weight of 2.
    QCoro::waitFor(library.importImages({f.source("new.png")}, MemeEmotion::smug));
    EXPECT_EQ(onDisk(f.user), (QList<MemeManifestEntry>{{"mine.png", {"amused"}, 2.0, std::nullopt},
                                                        {"new.png", {"smug"}, std::nullopt, QString("New")}}));
    EXPECT_TRUE(QDir(f.user).entryList({"memes.json.corrupt-*"}, QDir::Files).isEmpty());
    EXPECT_EQ(library.count(), 2);

    // Read in again, the next edit works on the whole list.
    QCoro::waitFor(library.importImages({f.source("other.png")}, MemeEmotion::smug));
    EXPECT_EQ(onDisk(f.user).size(), 3);
}

TEST(MemeEditingTest, FailedSaveDropsTheChangeAndReloadsWhatIsOnDisk)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    writeFile(f.user + "/a.png", MemeFixtures::png(4, 4));
    writeFile(f.user + "/memes.json", R"({"memes": [{"file": "a.png", "emotions": ["amused"]}]})");
    QCoro::waitFor(library.reload());

    // The folder turns into a file: nothing can be written, nothing read.
    ASSERT_TRUE(QDir().rename(f.user, f.user + ".away"));
    writeFile(f.user, "not a folder");
    LogCapture log;
    // setTag reports the failed save only in the log. The library then reads the folder again,
    // finds nothing and ends up without entries instead of keeping the unsaved tag.
    QCoro::waitFor(library.setTag("a.png", MemeEmotion::smug, true));
    EXPECT_TRUE(log.contains("daror: meme library: FAILED to save manifest: "));
    EXPECT_TRUE(library.userEntries().isEmpty());

    // The plain file has to go first, since QDir::rename does not replace an existing path.
    QFile::remove(f.user);
    ASSERT_TRUE(QDir().rename(f.user + ".away", f.user));
    QCoro::waitFor(library.reload());
    // smug is absent: the tag whose save failed reached neither the file nor the reloaded list.
    EXPECT_EQ(library.userEntries().first().emotions, QStringList{"amused"});

    // A deletion that could not be saved is an error, not a silent success.
    ASSERT_TRUE(QDir().rename(f.user, f.user + ".away"));
    writeFile(f.user, "not a folder");
    EXPECT_TRUE(errorOf<MemeFileError>(library.deleteMeme("a.png")));
    QFile::remove(f.user);
    ASSERT_TRUE(QDir().rename(f.user + ".away", f.user));
}

TEST(MemeEditingTest, OperationsRunOneAtATimeInTheOrderAsked)
{
    Fixture f;
    MemeLibrary library(f.user, std::nullopt);
    const QString a = f.source("a.png");
    // Started together, without waiting in between: the tag must land on the imported entry.
    auto importing = library.importImages({a}, MemeEmotion::amused);
    // Run before the import was done, this would find no entry and save nothing, leaving "amused"
    // alone.
    auto tagging = library.setTag("a.png", MemeEmotion::smug, true);
    auto reloading = library.reloadIfChanged();
    // Waiting for the last operation first shows that the order of the calls decides, not the
    // order of the waits.
    QCoro::waitFor(std::move(reloading));
    QCoro::waitFor(std::move(importing));
    QCoro::waitFor(std::move(tagging));
    EXPECT_EQ(onDisk(f.user).first().emotions, (QStringList{"amused", "smug"}));
    EXPECT_EQ(library.count(), 1);
}
