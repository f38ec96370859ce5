/*
 * Packs a meme library into a zip and brings zips back into a library, using real archives on
 * disk. An import unpacks into the system temporary folder and saves what it keeps in the user's
 * folder, so the tests look at what the call returned or threw, at what user() holds and at what
 * stayed behind in tmp(). Packs that are broken, hostile or too large have to fail whole, with
 * both folders as they were. The last test works differently: it runs a child process whose
 * packing thread is still ending while the program exits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QCoroTask>

#include "support/MemeFixtures.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryError.h"
#include "memes/MemeManifest.h"
#include "platform/LibzipPackArchiver.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "util/Log.h"

using MemeFixtures::ZipEntry;

namespace {

// Parent folders are made first, so a test can write into a folder that does not exist yet. The
// ASSERT returns from this helper only: the test is marked failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that is missing or cannot be opened reads as empty, just like an empty file, so two
// missing files compare equal.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden and system entries are included, so dot files, dangling links and fifos show up as well.
// The names come sorted and can be compared with a literal list; a missing folder gives an empty
// one. Subfolders are named but not entered.
QStringList listing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Points the system temporary folder at a private one, so leftovers of a pack import can be seen.
class PackFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder has to exist before TMPDIR names it, as Qt's temporary path is empty when it
        // names a missing one.
        QDir().mkpath(tmp());
        m_tmpdir.set(QFile::encodeName(tmp()));
    }
    QString tmp() const { return temp.file("tmp"); }
    QString user() const { return temp.file("memes"); }
    // Sees only names that start with "meme-pack-"; anything left behind under another name would
    // go unnoticed here.
    QStringList leftovers() const { return QDir(tmp()).entryList({"meme-pack-*"}, QDir::AllEntries | QDir::Hidden); }
    QString zip(const QString& name, const QList<ZipEntry>& entries) const
    {
        const QString path = temp.file(name);
        MemeFixtures::writeZip(path, entries);
        return path;
    }

    // Declared before m_tmpdir and so destroyed after it: the folder object outlives the one that
    // points TMPDIR into it.
    TempDir temp;

private:
    ScopedEnvironmentVariable m_tmpdir{"TMPDIR"};
};

// QCoro::waitFor never returns when its task throws, so the error is caught inside a coroutine.
template <typename T> QCoro::Task<std::optional<MemeLibraryError>> errorOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const MemeLibraryError& e) {
        // The error leaves as a plain value, so the coroutine ends normally and waitFor returns.
        co_return e;
    } catch (const std::exception& e) {
        // Any other standard exception fails the test at once. The result is then empty, as it is
        // after a success, so an empty result alone does not prove that the task went well.
        ADD_FAILURE() << "unexpected error: " << e.what();
    }
    co_return std::nullopt;
}

// The task is moved into the coroutine's parameter, which lives in the coroutine's frame until the
// wait is over.
template <typename T> std::optional<MemeLibraryError> libraryError(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(errorOf(std::move(task)));
}

} // namespace

// Goes once round: export, unpack by hand to see the bare contents, then import into a second
// library whose folder already holds an a.gif. After that come the mode of the written zip and an
// export that cannot be written.
TEST_F(PackFixture, ExportedPackComesBackWithTagsWeightsAndNames)
{
    MemeLibrary source(temp.file("source"), std::nullopt, std::make_shared<LibzipPackArchiver>());
    writeFile(temp.file("source/a.gif"), MemeFixtures::gif(3, 3, {10, 20}));
    writeFile(temp.file("source/b.png"), MemeFixtures::png(4, 4));
    writeFile(temp.file("source/memes.json"), R"({"memes": [
        {"file": "a.gif", "emotions": ["amused", "Odd"], "weight": 2, "name": "Hey"},
        {"file": "b.png", "emotions": []}]})");
    // A link in the folder could carry a file from elsewhere into a shared pack: it stays out.
    writeFile(temp.file("private.txt"), "secret");
    ASSERT_TRUE(QFile::link(temp.file("private.txt"), temp.file("source/linked.png")));
    const QString pack = temp.file("out/pack.zip");
    QDir().mkpath(temp.file("out"));
    QCoro::waitFor(source.exportPack(pack));
    const QString unpacked = temp.file("unpacked");
    QDir().mkpath(unpacked);
    LibzipPackArchiver().extract(pack, unpacked);
    EXPECT_EQ(listing(unpacked), (QStringList{"README.txt", "a.gif", "b.png", "memes.json"}));

    MemeLibrary target(user(), std::nullopt, std::make_shared<LibzipPackArchiver>());
    // Takes the name a.gif before the import, so the incoming file has to become a-2.gif. The
    // bytes differ on purpose: comparing a-2.gif with the source file further down shows which
    // image landed there.
    writeFile(user() + "/a.gif", MemeFixtures::png(2, 2));
    const ImportResult result = QCoro::waitFor(target.importPack(pack));
    EXPECT_EQ(result.imported, (QStringList{"a-2.gif", "b.png"}));
    EXPECT_TRUE(result.failed.isEmpty());
    EXPECT_EQ(target.userEntries(), (QList<MemeManifestEntry>{{"a-2.gif", {"amused", "Odd"}, 2.0, QString("Hey")},
                                                              {"b.png", {}, std::nullopt, QString("B")}}));
    EXPECT_EQ(readFile(user() + "/a-2.gif"), readFile(temp.file("source/a.gif")));
    // Two entries were imported but only one counts as a meme, since b.png came without emotions.
    // The one that is left is the gif, with both of its frames.
    ASSERT_EQ(target.count(), 1);
    EXPECT_EQ(target.memes().first().animation.frames().size(), 2);
    EXPECT_TRUE(leftovers().isEmpty());

    // An export is owner-only, whatever the umask and whatever mode the file it replaces had.
    const mode_t mask = umask(022);
    // No file stands here yet, while pack is written over an existing one. Under a umask of 022 an
    // ordinary new file would get 0666 & ~022 = 0644, so the 0600 expected below has to come from
    // the export itself.
    const QString fresh = temp.file("out/fresh.zip");
    QCoro::waitFor(source.exportPack(fresh));
    QFile::setPermissions(pack, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    QCoro::waitFor(source.exportPack(pack));
    // The umask belongs to the whole process. It is put back before the first ASSERT that follows,
    // which could leave the test early and pass 022 on to later tests.
    umask(mask);
    for (const QString& path : {fresh, pack}) {
        struct stat info {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
        // st_mode also carries the file type: a regular file with mode 0600 reads 0100600, and the
        // mask leaves 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
    }

    // The destination folder must exist; a failed archive is the archive error.
    LogCapture log;
    const auto error = libraryError(source.exportPack(temp.file("missing/pack.zip")));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MemeLibraryError::archiveFailed("archive"));
    EXPECT_STREQ(error->what(), "the system archive step failed");
    EXPECT_TRUE(log.contains("daror: meme library: packing "));
}

// Where TMPDIR names a missing folder Qt's temporary path is empty: the import fails and unpacks nothing into the
// working folder.
TEST_F(PackFixture, AnUnusableTemporaryFolderFailsTheImport)
{
    MemeLibrary library(user(), std::nullopt, std::make_shared<LibzipPackArchiver>());
    const QString pack = zip("pack.zip", {{"a.png", MemeFixtures::png(4, 4)}});
    TempDir work;
    const QString before = QDir::currentPath();
    // Files unpacked relative to an empty path would land in the working folder, so an empty
    // folder takes that role and can be listed afterwards.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    ScopedEnvironmentVariable tmpdir("TMPDIR");
    tmpdir.set(QFile::encodeName(work.file("missing")));
    // libraryError cannot serve here, because this failure is a MemeFileError and not a
    // MemeLibraryError. An empty string means that nothing was thrown.
    const auto failure = [](QCoro::Task<ImportResult> task) -> QCoro::Task<QString> {
        try {
            co_await task;
        } catch (const MemeFileError& e) {
            co_return e.description();
        }
        co_return QString();
    };
    const QString error = QCoro::waitFor(failure(library.importPack(pack)));
    QDir::setCurrent(before);
    EXPECT_EQ(error, "no usable temporary folder to unpack into");
    EXPECT_TRUE(listing(work.path()).isEmpty());
    EXPECT_TRUE(library.userEntries().isEmpty());
}

// A library built without a way to zip (a build without the platform) fails both ways as the archive step, and
// touches nothing.
TEST_F(PackFixture, WithoutAnArchiverPacksFailAsTheArchiveStep)
{
    MemeLibrary library(user(), std::nullopt);
    const QStringList before = listing(user());
    // Written by the fixture rather than by an export, so there is a real pack to import and only
    // the lacking archiver can make the import fail.
    MemeFixtures::writeZip(temp.file("pack.zip"), {{"a.png", MemeFixtures::png(2, 2)}});
    LogCapture log;
    const auto exported = libraryError(library.exportPack(temp.file("out.zip")));
    ASSERT_TRUE(exported);
    EXPECT_EQ(*exported, MemeLibraryError::archiveFailed("archive"));
    EXPECT_TRUE(log.contains("zip archives are not available"));
    const auto imported = libraryError(library.importPack(temp.file("pack.zip")));
    ASSERT_TRUE(imported);
    EXPECT_EQ(*imported, MemeLibraryError::archiveFailed("archive"));
    EXPECT_FALSE(QFileInfo::exists(temp.file("out.zip")));
    EXPECT_EQ(listing(user()), before);
}

// Imported names follow the manifest's order, then come images that the manifest does not list. A
// path inside the pack is flattened (sub/x.png becomes sub-x.png), entries that point outside or
// at nothing are reported as failed, and files that are no images are passed over without a
// report.
TEST_F(PackFixture, PackLayoutsAndManifestEntries)
{
    // This image really exists, so following the absolute path in the manifest would find it. The
    // entry has to fail because of where it points, not because the file is missing.
    writeFile(temp.file("outside/real.png"), MemeFixtures::png(3, 3));
    const QByteArray image = MemeFixtures::png(4, 4);
    const QByteArray manifest = QStringLiteral(R"({"memes": [
        {"file": "a.png", "emotions": ["shocked"]},
        {"file": "sub/x.png", "emotions": ["smug"], "name": "X"},
        {"file": "../outside/real.png", "emotions": ["smug"]},
        {"file": "%1", "emotions": ["smug"]},
        {"file": "missing.png", "emotions": ["smug"]},
        {"file": "zero.png", "emotions": ["amused"], "weight": 0}]})")
                                    .arg(temp.file("outside/real.png"))
                                    .toUtf8();
    // One top folder (next to an invisible "__MACOSX") is the pack's root.
    const QString pack = zip("layout.zip", {{"__MACOSX/pack/._a.png", "junk"},
                                            {"pack/memes.json", manifest},
                                            {"pack/a.png", image},
                                            {"pack/sub/x.png", image},
                                            {"pack/zero.png", image},
                                            {"pack/lol-cat.png", image},
                                            {"pack/README.md", "hello"},
                                            {"pack/notes.txt", "not an image"}});
    MemeLibrary library(user(), std::nullopt, std::make_shared<LibzipPackArchiver>());
    const ImportResult result = QCoro::waitFor(library.importPack(pack));
    EXPECT_EQ(result.imported, (QStringList{"a.png", "sub-x.png", "zero.png", "lol-cat.png"}));
    EXPECT_EQ(result.failed, (QStringList{"../outside/real.png", temp.file("outside/real.png"), "missing.png"}));
    EXPECT_EQ(library.userEntries()[0].emotions, QStringList{"shocked"});
    EXPECT_EQ(library.userEntries()[1], (MemeManifestEntry{"sub-x.png", {"smug"}, std::nullopt, QString("X")}));
    // A weight of 0 does not stop the import and is not corrected: the entry keeps it, and
    // issues() reports it.
    EXPECT_EQ(library.userEntries()[2].weight, 0.0);
    // lol-cat.png has no manifest entry, yet it arrives with an emotion.
    EXPECT_EQ(library.userEntries()[3].emotions, QStringList{"amused"});
    EXPECT_EQ(library.issues(), QStringList{"zero.png: weight must be positive"});
    EXPECT_FALSE(QFileInfo::exists(user() + "/real.png"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PackFixture, PackWithoutImagesIsInvalidAndSavesNothing)
{
    MemeLibrary library(user(), std::nullopt, std::make_shared<LibzipPackArchiver>());
    const QByteArray before = readFile(user() + "/memes.json");
    const QString pack =
        zip("empty.zip",
            {{"README.md", "read me"}, {"memes.json", R"({"memes": [{"file": "gone.gif", "emotions": ["amused"]}]})"}});
    // The manifest does name an image, but the zip does not hold it. With nothing to import, the
    // pack is invalid as a whole instead of giving a result with one failed file.
    const auto error = libraryError(library.importPack(pack));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, MemeLibraryError::invalidPack());
    EXPECT_STREQ(error->what(), "not a meme pack (no images found)");
    EXPECT_EQ(readFile(user() + "/memes.json"), before);
    EXPECT_TRUE(leftovers().isEmpty());

    // Fails one step earlier than the pack above: these bytes cannot be opened as an archive, so
    // the error is that of the archive step and not an invalid pack.
    writeFile(temp.file("garbage.zip"), "this is no zip");
    const auto garbage = libraryError(library.importPack(temp.file("garbage.zip")));
    ASSERT_TRUE(garbage);
    EXPECT_EQ(*garbage, MemeLibraryError::archiveFailed("archive"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PackFixture, HostileArchivesAreRefusedWholeWithNothingWritten)
{
    const QByteArray image = MemeFixtures::png(4, 4);
    // The third value is a Unix mode whose file type bits turn an entry into a link, a device or a
    // fifo; a link's content is its target. In "sub/../../evil.png" the first ".." only cancels
    // "sub" and the second climbs out of the folder.
    const std::pair<const char*, ZipEntry> cases[] = {
        {"absolute name", {"/tmp/quillmere-evil.png", image}},
        {"parent component", {"../evil.png", image}},
        {"parent after a folder", {"sub/../../evil.png", image}},
        {"NUL in the name", {"evil\x01.png", image}},
        {"symbolic link", {"link.png", "/etc/passwd", S_IFLNK | 0777}},
        {"character device", {"tty", {}, S_IFCHR | 0600}},
        {"fifo", {"pipe", {}, S_IFIFO | 0600}},
    };
    MemeLibrary library(user(), std::nullopt, std::make_shared<LibzipPackArchiver>());
    const QStringList before = listing(user());
    for (const auto& [label, hostile] : cases) {
        SCOPED_TRACE(label);
        // A good image goes in ahead of the hostile entry. An extractor that wrote entries as it
        // met them would leave ok.png behind, and the empty listings below would catch it.
        const QString pack = zip("hostile.zip", {{"ok.png", image}, hostile});

        const QString into = temp.file("into");
        QDir().mkpath(into);
        EXPECT_THROW(LibzipPackArchiver().extract(pack, into), MemePackArchiveError);
        EXPECT_TRUE(listing(into).isEmpty());
        // Each round begins with an empty folder, so a file found there belongs to the current
        // case.
        QDir(into).removeRecursively();

        LogCapture log;
        const auto error = libraryError(library.importPack(pack));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, MemeLibraryError::archiveFailed("archive"));
        EXPECT_TRUE(log.contains("daror: meme library: unpacking "));
        EXPECT_EQ(listing(user()), before);
        EXPECT_TRUE(leftovers().isEmpty());
    }
    // This is where "../evil.png" would land when unpacked into the "into" folder.
    EXPECT_FALSE(QFileInfo::exists(temp.file("evil.png")));
    EXPECT_FALSE(QFileInfo::exists("/tmp/quillmere-evil.png"));
}

TEST_F(PackFixture, EntryCountAndUnpackedSizeAreCapped)
{
    // At most 3 entries and 1000 unpacked bytes in all.
    const LibzipPackArchiver archiver(3, 1000);
    const QString into = temp.file("into");
    // True only if the archiver threw and also left the folder empty. A false can mean either that
    // it unpacked or that it failed halfway, which is why the accepted pack below is also read
    // back.
    const auto refused = [&](const QList<ZipEntry>& entries) {
        QDir(into).removeRecursively();
        QDir().mkpath(into);
        const QString pack = zip("capped.zip", entries);
        try {
            archiver.extract(pack, into);
        } catch (const MemePackArchiveError&) {
            return listing(into).isEmpty();
        }
        return false;
    };
    // Four entries break the limit of 3 although they hold 4 bytes in all. The zeros would shrink
    // to very little in a zip, but 1001 unpacked bytes are one too many. Two files of 600 pass one
    // by one and fail together at 1200.
    EXPECT_TRUE(refused({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
    EXPECT_TRUE(refused({{"zeros", QByteArray(1001, '\0')}}));
    EXPECT_TRUE(refused({{"a", QByteArray(600, 'a')}, {"b", QByteArray(600, 'b')}}));
    // Sits exactly on both limits, which are still allowed: three entries, one of them a folder,
    // and 500 + 500 = 1000 bytes.
    EXPECT_FALSE(
        refused({{"a", QByteArray(500, 'a')}, {"dir/", {}, std::nullopt, true}, {"dir/b", QByteArray(500, 'b')}}));
    EXPECT_EQ(readFile(into + "/dir/b"), QByteArray(500, 'b'));

    // The library goes through the archiver it was given.
    MemeLibrary library(user(), std::nullopt, std::make_shared<LibzipPackArchiver>(3, 1000));
    const QString big = zip("big.zip", {{"big.png", QByteArray(2000, 'x')}});
    EXPECT_TRUE(libraryError(library.importPack(big)));
    EXPECT_TRUE(leftovers().isEmpty());
}

namespace {

// A thread that packs, and what holds its end until the program's exit is under way.
struct PackingThreadEnd
{
    // Guards packed and exiting, the two flags that are waited for through changed.
    std::mutex lock;
    std::condition_variable changed;
    bool packed = false;
    bool exiting = false;
    // Its value is never read back; the key exists for its destructor, which holds up the thread's
    // end.
    pthread_key_t hold{};
    std::thread thread;
};

// Global because the key's destructor and the exit handler are plain functions that can capture
// nothing. It is built before main, so it is destroyed only after the exit handler has joined the
// thread.
PackingThreadEnd packingThreadEnd;

// Qt lets a pool thread go without waiting for its end, so the program can exit while a thread that packed is still
// ending, after OpenSSL (libzip's source of random file names) has run its exit cleanup: whatever OpenSSL still kept
// for that thread is then never freed. Here the thread's end is held until after that cleanup, and the leak check at
// exit follows it.
[[noreturn]] void exitWhileAPackingThreadEnds(const QString& folder, const QString& zipPath)
{
    // If the handshake below ever hangs, the alarm's signal kills the process, and the test fails
    // instead of waiting for ever.
    alarm(60);
    PackingThreadEnd& end = packingThreadEnd;
    // Made before OpenSSL's own thread keys, so its destructor runs first as the thread ends.
    pthread_key_create(&end.hold, [](void*) {
        std::unique_lock guard(packingThreadEnd.lock);
        packingThreadEnd.changed.wait(guard, [] { return packingThreadEnd.exiting; });
    });
    // Registered before this process first uses OpenSSL, which registers its exit cleanup then, so it runs after it.
    std::atexit([] {
        {
            // The lock is let go before the join. The thread needs it to wake from its wait, so
            // joining with the lock held would block both for ever.
            const std::lock_guard guard(packingThreadEnd.lock);
            packingThreadEnd.exiting = true;
        }
        packingThreadEnd.changed.notify_all();
        packingThreadEnd.thread.join();
    });
    end.thread = std::thread([&end, folder, zipPath] {
        // A key's destructor runs only for threads that stored a non-null value, so without this
        // line nothing would hold the thread.
        pthread_setspecific(end.hold, &end);
        try {
            LibzipPackArchiver().compress(folder, zipPath);
        } catch (const MemePackArchiveError&) {
            // Leaves without running exit handlers: std::exit on this thread would run the handler
            // above, which would then have the thread join itself.
            std::_Exit(2);
        }
        {
            const std::lock_guard guard(end.lock);
            end.packed = true;
        }
        end.changed.notify_all();
    });
    {
        std::unique_lock guard(end.lock);
        // Exit begins only once the packing is done. Checking the flag also covers a thread that
        // finished before this wait began.
        end.changed.wait(guard, [&end] { return end.packed; });
    }
    // Exit handlers run in reverse order of registration: OpenSSL's cleanup first, then the
    // handler above, which releases the thread and waits until it is gone.
    std::exit(0);
}

} // namespace

TEST_F(PackFixture, APackingThreadEndingAfterTheProgramLeavesNothingBehind)
{
    writeFile(user() + "/cat.png", MemeFixtures::png(4, 4));
    // In this style the child starts the test program afresh and runs only this test up to the
    // EXPECT_EXIT, so nothing that earlier tests loaded or started is present in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child has to exit with 0 and print no sanitizer report, which would carry the word
    // "Sanitizer".
    EXPECT_EXIT(exitWhileAPackingThreadEnds(user(), temp.file("pack.zip")), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::ContainsRegex("Sanitizer")));
}
