/*
 * Runs the app data access service against real files and links in a temporary folder and compares
 * its answers, which carry refusals and errors as plain text. The fixture lays out a source root
 * beside an outside folder; its helpers build a fresh service per request from the current source
 * list and block until the coroutine is done. Other tests call the logic functions directly, to
 * change the disk between resolving and opening a path or to pass in exact entries.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include "integrations/AppDataAccessLogic.h"
#include "integrations/AppDataAccessService.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

using namespace AppDataAccessLogic;

namespace {

const QByteArray outsideSecret = "OUTSIDE-SECRET-CONTENT";

AppDataSource source(const QString& name, const QString& root, bool enabled = true)
{
    return AppDataSource{QUuid::createUuid(), name, root, enabled};
}

// Call it after the content is written, since a later write would move the time again. A failed
// ASSERT ends this helper, not the calling test.
void setMTime(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// A source root with files, folders and links, beside an outside folder the model must never see.
class AppDataAccessTest : public ::testing::Test
{
protected:
    // The root and the outside folder are siblings, so one step up from the root is enough to
    // reach the other. The links lead outside (to a folder, a file and a missing file), inside,
    // and from an innocent name to a denied file.
    AppDataAccessTest()
    {
        root = QDir(temp.path()).filePath("root");
        outside = QDir(temp.path()).filePath("outside");
        QDir().mkpath(root + "/notes/deep");
        QDir().mkpath(outside);
        temp.write("outside/secret.txt", outsideSecret);
        temp.write("outside/id_rsa", outsideSecret);
        temp.write("root/notes/today.md", "one\ntwo\n");
        temp.write("root/id_rsa", "PRIVATE KEY");
        temp.write("root/.env", "TOKEN=1");
        QFile::link(outside, root + "/link-out");
        QFile::link(outside + "/secret.txt", root + "/file-out");
        QFile::link(root + "/notes", root + "/link-in");
        QFile::link(root + "/id_rsa", root + "/harmless.txt");
        QFile::link(outside + "/missing.txt", root + "/dangling");
        sources = {source("Notes", root)};
    }

    // The service reads the fixture's list through this when asked, so a test may replace sources
    // between two requests. It must not outlive the fixture.
    AppDataAccessService service()
    {
        // QCoro moves from a member named in co_return; a copy keeps the fixture's list.
        return AppDataAccessService([this]() -> QCoro::Task<QList<AppDataSource>> {
            QList<AppDataSource> copy = sources;
            co_return copy;
        });
    }
    QString list(const QString& name, std::optional<QString> subpath)
    {
        // The temporary service lives to the end of this full expression, hence through waitFor;
        // handing out the task instead could leave it running on a destroyed service.
        return QCoro::waitFor(service().listFiles(name, subpath));
    }
    QString read(const QString& path, std::optional<int> tailLines = std::nullopt, const QString& name = "notes")
    {
        return QCoro::waitFor(service().readFile(name, path, tailLines));
    }

    TempDir temp;
    QString root;
    QString outside;
    QList<AppDataSource> sources;
};

TEST_F(AppDataAccessTest, SourcesAreListedAndFoundIgnoringCase)
{
    sources.clear();
    EXPECT_EQ(QCoro::waitFor(service().listSources()),
              "no app data sources configured (the user can add them in Settings)");

    // Notes and NOTES both match the name notes, and the first in the list has to win. The path of
    // Logs is listed with its tilde expanded.
    sources = {source("Logs", "~/logs", false), source("Notes", root), source("NOTES", outside)};
    EXPECT_EQ(QCoro::waitFor(service().listSources()),
              "- Logs: " + QDir::homePath() + "/logs (disabled)\n- Notes: " + root + "\n- NOTES: " + outside);
    EXPECT_EQ(read("notes/today.md", std::nullopt, "notes"), "one\ntwo");
    // secret.txt exists in outside, the root of NOTES, so a missing file here shows that the first
    // match was used.
    EXPECT_EQ(read("secret.txt", std::nullopt, "Notes"), "error: no such file: secret.txt");
    EXPECT_EQ(read("x", std::nullopt, "logs"), "refused: source 'Logs' is disabled in Settings");
    EXPECT_EQ(list("Notes ", std::nullopt), "error: unknown app data source 'Notes ' (use apps_list_sources)");
}

TEST_F(AppDataAccessTest, ListingStaysInsideTheRoot)
{
    // The answer for ~root depends on the machine: the home of user id 0 is refused unless its
    // path begins with the fixture's root, so the expected text is worked out in the table.
    const QString rootHome = QFile::decodeName(getpwuid(0)->pw_dir);
    struct Case
    {
        std::optional<QString> subpath;
        QString answer; // a prefix of the answer
    };
    // Absolute paths are accepted if they end up inside, and links are judged by where they lead.
    // From notes, the path notes/../.. climbs to the root and then one above it. A link with a
    // missing target counts as missing, not as an escape. The NUL case is refused whole, since a C
    // call would stop at the NUL and see just notes.
    const QList<Case> cases{
        {std::nullopt, "- "},
        {QString(), "- "},
        {"notes", "- "},
        {root + "/notes", "- "},
        {"link-in", "- "},
        {"..", "refused: path escapes source root"},
        {"notes/../..", "refused: path escapes source root"},
        {outside, "refused: path escapes source root"},
        {"/", "refused: path escapes source root"},
        {"link-out", "refused: path escapes source root"},
        {"link-out/", "refused: path escapes source root"},
        {"~root", rootHome.startsWith(root) ? QString("- ") : QString("refused: path escapes source root")},
        {"~", "refused: path escapes source root"},
        {"dangling", "error: no such directory: dangling"},
        {"nope", "error: no such directory: nope"},
        {"notes/today.md", "error: not a directory: notes/today.md (use apps_read_file for files)"},
        {QString("notes") + QChar(0) + "/../../outside", "refused: invalid path (contains a NUL character)"},
    };
    for (const Case& c : cases) {
        const QString answer = list("notes", c.subpath);
        EXPECT_TRUE(answer.startsWith(c.answer))
            << c.subpath.value_or("(none)").toStdString() << " -> " << answer.toStdString();
        EXPECT_FALSE(answer.contains("secret.txt")) << answer.toStdString();
    }
    const QString top = list("notes", std::nullopt);
    EXPECT_TRUE(top.contains("- notes/ — ")) << top.toStdString();
    EXPECT_TRUE(top.contains("- .env — "));     // hidden files are listed, only reading them is refused
    EXPECT_TRUE(top.contains("- link-out — ")); // a link is shown as itself, never entered
    EXPECT_TRUE(list("notes", "link-in").contains("- deep/ — "));
}

TEST_F(AppDataAccessTest, ReadingStaysInsideTheRootAndAwayFromSecrets)
{
    temp.write("root/a\nb.txt", "newline name");
    struct Case
    {
        QString path;
        QString answer;
    };
    // The denylist answers before the containment check: link-out/id_rsa is refused for its name,
    // link-out/secret.txt for its place. A missing file behind link-out gets the same refusal as
    // an existing one. The name tested is the resolved one, which is why harmless.txt is reported
    // as id_rsa.
    const QList<Case> cases{
        {"../outside/secret.txt", "refused: path escapes source root"},
        {outside + "/secret.txt", "refused: path escapes source root"},
        {"file-out", "refused: path escapes source root"},
        {"link-out/secret.txt", "refused: path escapes source root"},
        {"link-out/nothing-here.txt", "refused: path escapes source root"},
        {"~root/.bashrc", "refused: path escapes source root"},
        {"dangling", "error: no such file: dangling"},
        {"link-in/missing.txt", "error: no such file: link-in/missing.txt"},
        {"link-in/today.md", "one\ntwo"},
        {root + "/notes/today.md", "one\ntwo"},
        {"harmless.txt", "refused: 'id_rsa' matches the secret denylist"},
        {"link-out/id_rsa", "refused: 'id_rsa' matches the secret denylist"},
        {".env", "refused: '.env' matches the secret denylist"},
        {"notes/", "error: 'notes/' is a directory (use apps_list_files)"},
        {"a\nb.txt", "newline name"},
        {QString("notes/today.md") + QChar(0) + "../../outside/secret.txt",
         "refused: invalid path (contains a NUL character)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.path), c.answer) << c.path.toStdString();
}

TEST_F(AppDataAccessTest, ALinkSwappedInAfterTheCheckIsNotFollowed)
{
    // The path is resolved while it is a plain file (or folder), then replaced by a link to the outside before it
    // is opened.
    temp.write("root/notes/plain.txt", "plain");
    // resolve gives a path or an error, and std::get throws on the error, so a broken setup cannot
    // pass for a refusal. Calling the two steps apart leaves room for the swap.
    const auto file = std::get<ResolvedPath>(resolve(root, "notes/plain.txt"));
    ASSERT_TRUE(QFile::remove(file.path));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", file.path));
    const QString answer = readResolvedFile(file, "notes/plain.txt", std::nullopt);
    EXPECT_FALSE(answer.contains(outsideSecret)) << answer.toStdString();

    // A folder on the way swapped for a link: the opened file's real place is outside.
    QDir().mkpath(root + "/swap");
    temp.write("root/swap/secret.txt", "inside");
    // outside has a secret.txt too, so after the swap this path still opens an ordinary file;
    // looking for a link in the last component alone would miss it.
    const auto nested = std::get<ResolvedPath>(resolve(root, "swap/secret.txt"));
    ASSERT_TRUE(QDir(root + "/swap").removeRecursively());
    ASSERT_TRUE(QFile::link(outside, root + "/swap"));
    EXPECT_EQ(readResolvedFile(nested, "swap/secret.txt", std::nullopt), "refused: path escapes source root");

    // Resolved afresh, the link is seen and refused; a folder swapped after resolution is caught when opened.
    EXPECT_EQ(std::get<AppDataAccessError>(resolve(root, "swap")).message, "refused: path escapes source root");
    const auto listed = std::get<ResolvedPath>(resolve(root, "notes/deep"));
    ASSERT_TRUE(QDir(root + "/notes/deep").removeRecursively());
    ASSERT_TRUE(QFile::link(outside, root + "/notes/deep"));
    const QString listing = listResolvedDirectory(listed, "notes/deep");
    EXPECT_FALSE(listing.contains("secret.txt")) << listing.toStdString();
}

TEST(AppDataAccessLogic, Denylist)
{
    for (const char* name : {".ENV", "id_rsa.pub", "server.PEM", "login.keychain-db", "cookies", "Auth.json",
                             ".env.local", "tls.key", "my-keychain"})
        EXPECT_TRUE(isDenied(QString::fromLatin1(name))) << name;
    // Near misses: .envrc and .env-local have no dot after .env, monkey.txt merely contains key,
    // auth.json.bak goes on after a denied name, my_id_rsa has something before one, and pem lacks
    // its dot.
    for (const char* name : {".envrc", ".env-local", "Cookies.binarycookies", "monkey.txt", "auth.json.bak", "key.txt",
                             "my_id_rsa", "pem"})
        EXPECT_FALSE(isDenied(QString::fromLatin1(name))) << name;
}

TEST(AppDataAccessLogic, TildesAndContainment)
{
    EXPECT_EQ(expandTilde("~"), QDir::homePath());
    EXPECT_EQ(expandTilde("~/x"), QDir::homePath() + "/x");
    EXPECT_EQ(expandTilde("~root/x"), QFile::decodeName(getpwuid(0)->pw_dir) + "/x");
    EXPECT_EQ(expandTilde("~no-such-user-q/x"), "~no-such-user-q/x");
    EXPECT_EQ(expandTilde("a/~b"), "a/~b");
    EXPECT_TRUE(isInside("/a/b", "/a/b/"));
    EXPECT_TRUE(isInside("/a/b/c", "/a/b"));
    // Both begin with the characters /a/b, but bc is a sibling of b, so comparing bare prefixes is
    // not enough.
    EXPECT_FALSE(isInside("/a/bc", "/a/b"));
    EXPECT_TRUE(isInside("/anything", "/"));
}

TEST_F(AppDataAccessTest, SizeAndBinaryLimits)
{
    // A zero at index 8500 still passes as text, whereas one at index 4 makes a file binary: the
    // search for zeros covers the start of a file and ends before 8500.
    QByteArray late(9000, 'a');
    late[8500] = '\0';
    QByteArray early = "text";
    early.append('\0');
    struct Case
    {
        QString name;
        QByteArray bytes;
        QString answer; // prefix
    };
    // The limit is inclusive: 2097152 bytes are read, one more is refused. A lone byte E9 is not
    // valid UTF-8, so Latin-1 text is refused as binary. Carriage returns stay in the answer.
    const QList<Case> cases{
        {"exact.txt", QByteArray(int(maxFileBytes), 'a'), "a"},
        {"over.txt", QByteArray(int(maxFileBytes) + 1, 'a'), "refused: file is 2097153 bytes, over the 2 MB limit"},
        {"late-zero.txt", late, "aaaa"},
        {"early-zero.txt", early, "refused: binary file (not text)"},
        {"latin1.txt", "caf\xe9", "refused: binary file (not text)"},
        {"empty.txt", {}, ""},
        {"crlf.txt", "a\r\nb\r\n", "a\r\nb\r"},
    };
    for (const Case& c : cases) {
        temp.write("root/" + c.name, c.bytes);
        const QString answer = read(c.name);
        // Every string starts with the empty one, so the empty file needs an exact comparison.
        if (c.answer.isEmpty())
            EXPECT_EQ(answer, "") << c.name.toStdString();
        else
            EXPECT_TRUE(answer.startsWith(c.answer)) << c.name.toStdString() << " -> " << answer.left(80).toStdString();
    }
}

TEST_F(AppDataAccessTest, TailsAreCappedWithAHeader)
{
    QByteArray text;
    for (int i = 1; i <= 250; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    temp.write("root/log.txt", text);

    const QString standard = read("log.txt");
    EXPECT_TRUE(standard.startsWith("[showing last 200 of 250 lines — 50 earlier lines omitted]\nline 51\n"))
        << standard.left(100).toStdString();
    EXPECT_TRUE(standard.endsWith("\nline 250"));
    // Zero is raised to one line instead of giving an empty answer.
    EXPECT_EQ(read("log.txt", 0), "[showing last 1 of 250 lines — 249 earlier lines omitted]\nline 250");
    EXPECT_EQ(read("log.txt", 1000), QString::fromLatin1(text).chopped(1));
    EXPECT_EQ(tail("a\n\nb", 5), std::make_pair(QStringList{"a", "", "b"}, 3));
    EXPECT_EQ(tail("", 5), std::make_pair(QStringList{}, 0));
}

TEST(AppDataAccessLogic, ListingOrderAndLimit)
{
    const QDateTime base(QDate(2026, 12, 13), QTime(16, 7, 22), Qt::UTC);
    QList<ListingEntry> entries;
    entries.append({"unknown", false, std::nullopt});
    // f000 to f203 are one second apart, the newest being a folder; with the undated entry that
    // makes 205.
    for (int i = 0; i < 204; ++i)
        entries.append({QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), i == 203, base.addSecs(i)});
    const QStringList lines = renderListing(entries).split('\n');
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines[0], "- f203/ — 2026-12-13T16:10:45Z");
    // Newest first, the 200th entry is f004, as 203 - 199 = 4. The 5 left out are f003 to f000 and
    // the undated one, which sorts last.
    EXPECT_EQ(lines[199], "- f004 — 2026-12-13T16:07:26Z");
    EXPECT_EQ(lines[200], "(+5 more entries — ask for a subpath to narrow down)");

    const QStringList few =
        renderListing({{"b", false, std::nullopt}, {"a", true, base}, {"c", false, std::nullopt}}).split('\n');
    EXPECT_EQ(few, (QStringList{"- a/ — 2026-12-13T16:07:22Z", "- b — unknown date", "- c — unknown date"}));
    EXPECT_EQ(renderListing({}), "(empty directory)");
}

TEST_F(AppDataAccessTest, RealListingIsNewestFirst)
{
    QDir().mkpath(root + "/fresh");
    temp.write("root/fresh/old.txt", "o");
    temp.write("root/fresh/new.txt", "n");
    // Set by hand, since two files written one after the other could get nearly the same time.
    setMTime(root + "/fresh/old.txt", QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC));
    setMTime(root + "/fresh/new.txt", QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(list("notes", "fresh"), "- new.txt — 2024-05-06T07:08:09Z\n- old.txt — 2020-01-01T00:00:00Z");
    QDir().mkpath(root + "/void");
    EXPECT_EQ(list("notes", "void"), "(empty directory)");
}

} // namespace
