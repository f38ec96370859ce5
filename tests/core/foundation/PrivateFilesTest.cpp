#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "memory/ChatHistoryStore.h"
#include "storage/PrivateFiles.h"
#include "support/FileModes.h"
#include "support/FullDisk.h"
#include "support/TempDir.h"

namespace {

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

QStringList allEntries(const QString& folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

// The usual umask for the length of a test, so that what is private is so by the program's doing.
class UsualUmask
{
public:
    UsualUmask() : m_old(::umask(022)) {}
    ~UsualUmask() { ::umask(m_old); }
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t m_old;
};

ChatMessage message(const QString& text)
{
    return ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, text,
                       QDateTime(QDate(2025, 3, 9), QTime(14, 7, 55), Qt::UTC), false);
}

} // namespace

TEST(PrivateFiles, AStoreMakesItsFoldersAndFileForTheOwnerAlone)
{
    const UsualUmask umask;
    TempDir home;
    // Neither the data folder nor the folder above it exists yet.
    const QString data = home.file(QStringLiteral("share/TobbinDaror"));
    ChatHistoryStore chat(data);
    chat.append(message(QStringLiteral("my secret")));
    EXPECT_EQ(modeOf(home.file(QStringLiteral("share"))), mode_t(0700));
    EXPECT_EQ(modeOf(data), mode_t(0700));
    EXPECT_EQ(modeOf(home.file(QStringLiteral("share/TobbinDaror/chat.json"))), mode_t(0600));

    // A store file another rule left readable is replaced by one for the owner alone.
    setMode(home.file(QStringLiteral("share/TobbinDaror/chat.json")), 0644);
    chat.append(message(QStringLiteral("another")));
    EXPECT_EQ(modeOf(home.file(QStringLiteral("share/TobbinDaror/chat.json"))), mode_t(0600));
    EXPECT_EQ(ChatHistoryStore(data).messages().size(), 2);
}

// Only our own entries are narrowed, and only those open to others: the user's files beside them, a link and what it
// leads to, and an entry already narrower stay as they are.
TEST(PrivateFiles, TighteningNarrowsTheDataFolderOfOursAndLeavesTheRest)
{
    const UsualUmask umask;
    TempDir data;
    TempDir outside;
    const QStringList ours{QStringLiteral("chat.json"),
                           QStringLiteral("chat-2025-03-08-1F0C9A2B.json"),
                           QStringLiteral("memory.v1-backup-20250309-140755.json"),
                           QStringLiteral("settings.json.corrupt-20250309-140755"),
                           QStringLiteral(".memory.json.tmp-0a1b2c3d"),
                           QStringLiteral("memes/memes.json"),
                           QStringLiteral("memes/README.txt")};
    const QStringList theirs{QStringLiteral("notes.txt"), QStringLiteral("README.txt"), QStringLiteral("memes/cat.png"),
                             QStringLiteral("mine/letter.json")};
    for (const QString& name : ours + theirs) {
        data.write(name, "x");
        setMode(data.file(name), 0644);
    }
    data.write(QStringLiteral("sessions.json"), "x");
    setMode(data.file(QStringLiteral("sessions.json")), 0400);
    for (const QString& folder : {QStringLiteral("calendars"), QStringLiteral("meeting-audio")})
        ASSERT_TRUE(QDir().mkpath(data.file(folder)));
    const QStringList ourFolders{QString(), QStringLiteral("memes"), QStringLiteral("calendars"),
                                 QStringLiteral("meeting-audio")};
    for (const QString& folder : ourFolders + QStringList{QStringLiteral("mine")})
        setMode(data.file(folder), 0755);
    outside.write(QStringLiteral("target.json"), "outside");
    setMode(outside.file(QStringLiteral("target.json")), 0644);
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("target.json")), data.file(QStringLiteral("link.json"))));

    EXPECT_EQ(PrivateFiles::tighten(data.path()), ours.size() + ourFolders.size());
    for (const QString& folder : ourFolders)
        EXPECT_EQ(modeOf(data.file(folder)), mode_t(0700)) << folder.toStdString();
    for (const QString& name : ours)
        EXPECT_EQ(modeOf(data.file(name)), mode_t(0600)) << name.toStdString();
    for (const QString& name : theirs)
        EXPECT_EQ(modeOf(data.file(name)), mode_t(0644)) << name.toStdString();
    EXPECT_EQ(modeOf(data.file(QStringLiteral("mine"))), mode_t(0755));
    EXPECT_EQ(modeOf(data.file(QStringLiteral("sessions.json"))), mode_t(0400));
    EXPECT_EQ(modeOf(outside.file(QStringLiteral("target.json"))), mode_t(0644));
    EXPECT_EQ(data.read(QStringLiteral("chat.json")), QByteArray("x"));

    // Nothing left to narrow the next time.
    EXPECT_EQ(PrivateFiles::tighten(data.path()), 0);
}

TEST(PrivateFiles, AFolderThatCannotBeWrittenIsFoundByAWriteAndLeftUntouched)
{
    TempDir home;
    QString cause;
    QStringList made;
    EXPECT_TRUE(PrivateFiles::checkWritable(home.file(QStringLiteral("data/TobbinDaror")), &cause, &made))
        << cause.toStdString();
    EXPECT_TRUE(allEntries(home.file(QStringLiteral("data/TobbinDaror"))).isEmpty());
    EXPECT_EQ(made, (QStringList{home.file(QStringLiteral("data")), home.file(QStringLiteral("data/TobbinDaror"))}));

    // A file where a folder on the way should be fails for root too.
    home.write(QStringLiteral("file"), "x");
    EXPECT_FALSE(PrivateFiles::checkWritable(home.file(QStringLiteral("file/TobbinDaror")), &cause));
    EXPECT_TRUE(cause.contains(QStringLiteral("Not a directory"))) << cause.toStdString();

    // A read-only file system refuses root as well; without root, a folder without write permission does.
    const QString folder = home.file(QStringLiteral("readonly"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray at = QFile::encodeName(folder);
    QString expected;
    bool mounted = false;
    if (::geteuid() == 0) {
        mounted = ::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
        if (!mounted)
            GTEST_SKIP() << "mounting a tmpfs failed";
        QFile kept(folder + QStringLiteral("/chat.json"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
        kept.close();
        ASSERT_EQ(::mount(nullptr, at.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr), 0);
        expected = QStringLiteral("Read-only file system");
    } else {
        QFile kept(folder + QStringLiteral("/chat.json"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
        kept.close();
        setMode(folder, 0555);
        expected = QStringLiteral("Permission denied");
    }
    EXPECT_FALSE(PrivateFiles::checkWritable(folder, &cause));
    EXPECT_EQ(cause, expected);
    EXPECT_EQ(allEntries(folder), QStringList{QStringLiteral("chat.json")});
    if (mounted)
        ::umount2(at.constData(), MNT_DETACH);
    else
        setMode(folder, 0700);
}

// A full disk still takes an empty file and a folder, so only a write finds it; the folders made on the way to the
// data folder are taken away again.
TEST(PrivateFiles, AFullDiskIsFoundByTheWriteCheckAndNoFolderIsLeftBehind)
{
    TempDir home;
    const FullDisk disk(home.file(QStringLiteral("data")), {{QStringLiteral("kept/chat.json"), "kept"}});
    if (!disk.ready())
        GTEST_SKIP() << "a full tmpfs needs root";
    const QStringList before = allEntries(home.file(QStringLiteral("data")));
    for (const QString& folder : {QStringLiteral("data/kept"), QStringLiteral("data/new/TobbinDaror")}) {
        SCOPED_TRACE(folder.toStdString());
        QString cause;
        EXPECT_FALSE(PrivateFiles::checkWritable(home.file(folder), &cause));
        EXPECT_EQ(cause, QStringLiteral("No space left on device"));
        EXPECT_EQ(allEntries(home.file(QStringLiteral("data"))), before);
        EXPECT_EQ(allEntries(home.file(QStringLiteral("data/kept"))), QStringList{QStringLiteral("chat.json")});
    }
}
