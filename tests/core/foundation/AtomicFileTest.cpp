/*
 * Tests that saving a file either replaces it whole or leaves the old one as it was, with no
 * temporary behind. Failures are produced at three levels: a device that refuses or shortens
 * writes, /dev/full, and a tiny tmpfs that is filled up under a real chat store. The remaining
 * tests cover links and permissions, and the sweep that clears temporaries of killed writes while
 * sparing one still in use. Folder listings include hidden entries, since the temporaries' names
 * begin with a dot.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "memory/ChatHistoryStore.h"
#include "storage/AtomicFile.h"
#include "storage/JSONFileStore.h"
#include "support/FailingDevice.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

QStringList allEntries(const QString& folder)
{
    // Without QDir::Hidden a leftover temporary would be missed, and the checks for a clean folder
    // would pass wrongly. QDir::System adds entries such as broken links.
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

TEST(AtomicFile, AFailingDeviceLeavesTheOldFileAndNoTemporary)
{
    struct Case
    {
        const char* label;
        FailingDevice::Mode mode;
        qint64 budget;
        bool succeeds;
    };
    // Larger than the budgets of 4096 and 1000 bytes, so those cases fail partway through the
    // content and not before it.
    const QByteArray content(20000, 'x');
    for (const Case& c : {Case{"refusedAtOnce", FailingDevice::Mode::refuse, 0, false},
                          Case{"refusedAfterAPage", FailingDevice::Mode::refuse, 4096, false},
                          Case{"stopsTakingBytes", FailingDevice::Mode::takeNothing, 1000, false},
                          Case{"shortWritesAreCarriedOn", FailingDevice::Mode::shortWrites, 0, true}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write(QStringLiteral("s.json"), "old");
        AtomicFileThroughDevice file(dir.file(QStringLiteral("s.json")), c.mode, c.budget);
        EXPECT_EQ(file.write(content), c.succeeds);
        // Success must show all 20000 bytes and failure the untouched old text. Nothing in between
        // is accepted.
        EXPECT_EQ(dir.read(QStringLiteral("s.json")), c.succeeds ? content : QByteArray("old"));
        EXPECT_EQ(allEntries(dir.path()), QStringList{QStringLiteral("s.json")});
        // The error text is empty exactly when the write succeeded.
        EXPECT_EQ(file.errorString().isEmpty(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_TRUE(file.errorString().startsWith(QStringLiteral("could not write s.json: ")))
                << file.errorString().toStdString();
        }
    }
}

TEST(AtomicFile, ABufferedWriteThatTheDiskRefusesFailsAtTheFlush)
{
    // /dev/full answers every write with "No space left on device"; a buffered file takes the bytes first.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly))
        GTEST_SKIP() << "no /dev/full";
    QString error;
    // 1000 bytes fit into QFile's buffer, so the write call itself reports success. Only the flush
    // meets the full device, and writeAll() has to report that.
    EXPECT_FALSE(AtomicFile::writeAll(full, QByteArray(1000, 'x'), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
}

TEST(AtomicFile, ReplacesALinkInsteadOfFollowingItAndKeepsTheModeOfTheFileItReplaces)
{
    TempDir dir;
    TempDir outside;
    outside.write(QStringLiteral("target"), "outside");
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("target")), dir.file(QStringLiteral("link"))));
    EXPECT_TRUE(AtomicFile::write(dir.file(QStringLiteral("link")), "new"));
    // The link is replaced by a regular file of the same name, so the file it pointed to outside
    // the folder keeps its content.
    EXPECT_EQ(outside.read(QStringLiteral("target")), QByteArray("outside"));
    EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(dir.read(QStringLiteral("link")), QByteArray("new"));

    dir.write(QStringLiteral("private"), "a");
    QFile::setPermissions(dir.file(QStringLiteral("private")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(AtomicFile::write(dir.file(QStringLiteral("private")), "b"));
    // The mask drops Qt's owner bits (0x7000) and keeps user, group and other. The owner is the
    // user running the test, so the modes set above as owner are read back as user.
    EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("private"))).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// A tmpfs of a few pages mounted over a fresh folder, for as long as the object lives. Needs root.
class SmallFilesystem
{
public:
    explicit SmallFilesystem(const QString& at) : m_path(QFile::encodeName(at))
    {
        // The && stops before mount() for anyone but root. In that case mounted() stays false and
        // the test skips itself.
        m_mounted = ::geteuid() == 0 &&
                    ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") == 0;
    }
    ~SmallFilesystem()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }

    // Takes every free byte, then gives `free` bytes back.
    void fill(const QString& folder, qint64 free)
    {
        QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
        // Unbuffered, so each write() reports at once what the disk really took, and the loop
        // stops at the first short or failed write.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        while (filler.write(page) == page.size()) {
        }
        filler.close();
        // The size is rounded down to whole pages before `free` is taken off, because a tmpfs
        // gives space back by the page. A filler of 20480 bytes with 4096 to free shrinks to
        // 16384, and the result cannot drop below 0.
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, (filler.size() / 4096) * 4096 - free)));
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
};

TEST(AtomicFile, AFullDiskFailsTheSaveAndKeepsTheStoreFileWhole)
{
    TempDir root;
    const QString data = root.file(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    // Declared after the temporary folder, so it is destroyed first and the mount is gone before
    // the folder is cleaned up.
    SmallFilesystem disk(data);
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";

    const QDateTime t0(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC);
    const auto message = [&](int n, int length) {
        return ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, QString(length, QLatin1Char('a' + n % 26)),
                           t0.addSecs(n), false);
    };
    ChatHistoryStore chat(data);
    chat.append(message(0, 100));
    // Saves may still be pending when append() returns. The file is read only after they have
    // finished.
    JSONFileStore::waitForAllSaves();
    const auto onDisk = [&] {
        QFile file(QDir(data).filePath(QStringLiteral("chat.json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = onDisk();
    ASSERT_FALSE(before.isEmpty());

    // A small save with no room at all, and a large one with a page of room: both write part or nothing.
    for (const auto& [free, length] : {std::pair{qint64(0), 1000}, std::pair{qint64(4096), 20000}}) {
        SCOPED_TRACE(length);
        // Filled only once the previous save has finished, so that the coming save is the one that
        // runs out of room.
        disk.fill(data, free);
        LogCapture log;
        chat.append(message(length, length));
        JSONFileStore::waitForAllSaves();
        EXPECT_TRUE(log.contains(QStringLiteral("failed to persist chat: could not write chat.json: ")));
        EXPECT_EQ(onDisk(), before);
        // The filler is the test's own file. A third name here would be a temporary that the
        // failed save had left.
        EXPECT_EQ(allEntries(data), (QStringList{QStringLiteral("chat.json"), QStringLiteral("filler")}));
        // Frees the disk again for the next round, and after the last one for the save that has to
        // succeed.
        QFile::remove(QDir(data).filePath(QStringLiteral("filler")));
    }

    // With room again the next save writes everything held in memory, and the next start reads it.
    chat.append(message(3, 10));
    EXPECT_EQ(ChatHistoryStore(data).messages(), chat.messages());
    // The first message, the two whose saves failed, and the last one: a failed save does not drop
    // a message from memory.
    EXPECT_EQ(chat.messages().size(), 4);
}

// What a killed write leaves is this writer's temporary: gone at the next sweep, in the folder and below it. Any
// other name, a link, a folder, and the temporary of a write still running stay.
TEST(AtomicFile, TheSweepRemovesTheTemporariesOfKilledWritesAndNothingElse)
{
    TempDir dir;
    TempDir outside;
    // The pattern is a leading dot, the target's name, ".tmp-" and eight lowercase hex digits. Two
    // of the four lie in subfolders, so the sweep has to descend.
    const QStringList leftovers{QStringLiteral(".observations.json.tmp-0a1b2c3d"),
                                QStringLiteral(".chat-2025-03-13-1F0C9A2B.json.tmp-00000000"),
                                QStringLiteral("memes/.manifest.json.tmp-deadbeef"),
                                QStringLiteral("calendars/tasks/.4F1E.ics.tmp-12345678")};
    // Near misses, most of them off by one detail: no leading dot, seven digits, capital digits, a
    // further suffix, no target name. The last is a folder with a matching name, which must stay
    // along with its content.
    const QStringList kept{QStringLiteral("observations.json"),
                           QStringLiteral("observations.json.tmp-0a1b2c3d"),
                           QStringLiteral(".observations.json.tmp-0a1b2c3"),
                           QStringLiteral(".observations.json.tmp-0A1B2C3D"),
                           QStringLiteral(".observations.json.tmp-0a1b2c3d.bak"),
                           QStringLiteral(".tmp-0a1b2c3d"),
                           QStringLiteral("notes.txt"),
                           QStringLiteral(".folder.tmp-0a1b2c3d/inside")};
    for (const QString& name : leftovers + kept)
        dir.write(name, "the user's secret");
    outside.write(QStringLiteral("target"), "outside");
    // This name does match, but it can be reached only through the linked folder below. It would
    // vanish if the sweep followed links.
    outside.write(QStringLiteral(".chat.json.tmp-0a1b2c3d"), "outside");
    ASSERT_TRUE(
        QFile::link(outside.file(QStringLiteral("target")), dir.file(QStringLiteral(".link.json.tmp-0a1b2c3d"))));
    ASSERT_TRUE(QFile::link(outside.path(), dir.file(QStringLiteral("linked"))));

    // The return value counts removed files, four here. The link with a matching name is not among
    // them.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir.path()), leftovers.size());
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(dir.file(name))) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_EQ(dir.read(name), QByteArray("the user's secret")) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral(".link.json.tmp-0a1b2c3d"))).isSymLink());
    EXPECT_EQ(allEntries(outside.path()),
              (QStringList{QStringLiteral(".chat.json.tmp-0a1b2c3d"), QStringLiteral("target")}));
    // A folder that does not exist counts as nothing to sweep, not as an error.
    EXPECT_EQ(AtomicFile::removeLeftovers(dir.file(QStringLiteral("absent"))), 0);
}

// A sweep while a write runs (an erase during a save) leaves that write's temporary to it.
TEST(AtomicFile, TheSweepSparesTheTemporaryOfAWriteStillRunning)
{
    // Uses the channel() hook, which write() calls while its temporary exists, to run a sweep at
    // exactly that moment.
    class SweptMidWrite : public AtomicFile
    {
    public:
        SweptMidWrite(QString path, QString folder) : AtomicFile(std::move(path)), m_folder(std::move(folder)) {}
        // Starts at -1, so the 0 expected later proves that the hook ran and found nothing to
        // remove.
        int swept = -1;

    protected:
        QIODevice& channel(QFile& temporary) override
        {
            swept = AtomicFile::removeLeftovers(m_folder);
            return temporary;
        }

    private:
        QString m_folder;
    };
    TempDir dir;
    dir.write(QStringLiteral("chat.json"), "old");
    SweptMidWrite file(dir.file(QStringLiteral("chat.json")), dir.path());
    // If the sweep had taken the temporary, there would be nothing left to put in place of
    // chat.json and this write could not succeed.
    EXPECT_TRUE(file.write("new")) << file.errorString().toStdString();
    EXPECT_EQ(file.swept, 0);
    EXPECT_EQ(dir.read(QStringLiteral("chat.json")), QByteArray("new"));
    EXPECT_EQ(allEntries(dir.path()), QStringList{QStringLiteral("chat.json")});
}

} // namespace
