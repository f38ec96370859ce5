/*
 * Covers the commands behind the app's views: erasing memory, exporting it, starting a new session
 * and changing settings or rules. They work on the stores the fixture shares, which keep their
 * data as files in one temporary folder. Several tests therefore check twice, once in the live
 * store and once on disk, either by file name or by opening a second store on the same folder. The
 * erase tests also cover temporaries left by killed writes, an erase that could not reach the
 * disk, and one that overlaps a model request.
 */
#include "CommandsFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "llm/OpenAICompatibleProvider.h"
#include "memory/MemoryErasure.h"
#include "support/ModelStream.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "util/Log.h"

namespace {

// Packs the object as compact JSON into a single streamed text piece, the form in which the
// librarian's provider receives an answer here.
FakeResponse modelReply(const QJsonObject& object)
{
    return streamedReply({QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))});
}

class ViewCommandsTest : public CommandsFixture
{
protected:
    void remember(const QString& text)
    {
        memory.addNote(text, MemoryCategory::preferences, MemoryKind::preference, MemorySource::explicitUser, 0.9,
                       false, std::nullopt, clock.now());
    }
    void observe(const QString& summary, const QDateTime& at)
    {
        // The one time fills both time arguments, so the observation begins and ends at the same
        // moment.
        observations.add(summary, {}, std::nullopt, std::nullopt, ObservationSource::systemObserved, {}, {}, {}, at,
                         at);
    }
};

TEST_F(ViewCommandsTest, ErasingMemoryKeepsSettingsRulesAndTheBuiltInSections)
{
    // A value set by hand, so that a reset of the settings during the erase would be noticed.
    settings.update([](AppSettings& s) { s.mascot = "axolotl"; });
    AccountabilityRule rule;
    rule.id = QUuid::createUuid();
    rule.name = "Evening focus";
    wait(views.saveRule(rule));
    remember("likes tea");
    observe("went running", clock.now());
    // A proposed section on top of the built-in ones. The erase must drop it, which brings the
    // table of contents back to 25 entries.
    reference.proposeSection("hobbies.chess", "Chess", "Openings");
    history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "hi", clock.now(), false));
    situational.add("exam week", 60, std::nullopt, true, clock.now());
    // Three files put there by hand: an archived chat and intent.json belong to memory and must
    // go, while notes.txt is the user's own and must stay.
    dir.write("chat-2026-03-01-AB12CD34.json", "[]");
    dir.write("intent.json", "{}");
    dir.write("notes.txt", "mine");
    const QUuid oldSession = sessions.activeSession()->id;
    // The setup commands may have refreshed too, so the count starts again just before the erase.
    refreshes = 0;

    wait(views.deleteAllMemory());

    EXPECT_TRUE(memory.allNotes(true).isEmpty());
    EXPECT_TRUE(observations.observations().isEmpty());
    EXPECT_TRUE(reference.proposedSections().isEmpty());
    EXPECT_EQ(reference.tableOfContents().entries.size(), 25);
    EXPECT_TRUE(reference.allItems().isEmpty());
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_TRUE(chat.messages().isEmpty());
    EXPECT_TRUE(situational.contexts().isEmpty());
    ASSERT_EQ(sessions.sessions().size(), 1);
    EXPECT_NE(sessions.activeSession()->id, oldSession) << "a fresh active session";
    EXPECT_FALSE(dir.exists("chat-2026-03-01-AB12CD34.json"));
    EXPECT_FALSE(dir.exists("intent.json"));
    EXPECT_TRUE(dir.exists("chat.json"));
    EXPECT_TRUE(dir.exists("notes.txt"));
    EXPECT_EQ(settings.settings().mascot, "axolotl");
    EXPECT_EQ(rules.rules().size(), 1);
    EXPECT_EQ(refreshes, 1);
}

// A write cut short by a kill leaves a hidden copy of its store beside it: every erase takes those with it.
TEST_F(ViewCommandsTest, EveryEraseRemovesTheTemporaryFilesKilledWritesLeft)
{
    using Erase = QCoro::Task<void> (ViewCommands::*)();
    for (const auto& [label, erase] :
         {std::pair<const char*, Erase>{"forget everything", &ViewCommands::deleteAllMemory},
          {"delete activity history", &ViewCommands::deleteActivityHistory}}) {
        SCOPED_TRACE(label);
        // The files are written anew in each round, because the first erase has already removed
        // the earlier set.
        dir.write(".observations.json.tmp-5e0c1f2a", R"([{"summary": "told me about the diagnosis"}])");
        dir.write(".activity.json.tmp-00c0ffee", "[]");
        dir.write("calendars/tasks/.4F1E.ics.tmp-12345678", "BEGIN:VCALENDAR");
        // It has no leading dot, so it does not match the temporaries' naming and must survive
        // both erases.
        dir.write("notes.tmp-5e0c1f2a", "mine");

        wait((views.*erase)());

        EXPECT_FALSE(dir.exists(".observations.json.tmp-5e0c1f2a"));
        EXPECT_FALSE(dir.exists(".activity.json.tmp-00c0ffee"));
        EXPECT_FALSE(dir.exists("calendars/tasks/.4F1E.ics.tmp-12345678"));
        EXPECT_EQ(dir.read("notes.tmp-5e0c1f2a"), "mine");
    }
}

// A write the erase could not make (a full disk) keeps the erase on record, so the next start finishes it instead
// of showing what the old file still holds.
TEST_F(ViewCommandsTest, AnEraseThatDidNotWhollyReachTheDiskIsFinishedByTheNextStart)
{
    observe("went running", clock.now());
    // The old content is kept so that it can be put back later, as if the failed write had left
    // the file untouched.
    const QByteArray observed = dir.read("observations.json");
    ASSERT_TRUE(observed.contains("went running"));
    // A folder in its place: the file cannot be replaced.
    ASSERT_TRUE(QFile::remove(dir.file("observations.json")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("observations.json"));
    LogCapture log;

    wait(views.deleteAllMemory());

    // The record file is what tells the next start that an erase is still owed.
    EXPECT_TRUE(dir.exists(MemoryErasure::recordName));
    EXPECT_TRUE(log.contains("the next start finishes it")) << log.lines().join('\n').toStdString();

    // The obstacle goes and the old observations return, which is the state a start would find
    // once the disk accepts writes again.
    ASSERT_TRUE(QDir(dir.file("observations.json")).removeRecursively());
    dir.write("observations.json", observed);
    EXPECT_TRUE(MemoryErasure::finishInterrupted(dir.path(), clock));
    // A new store reads from the folder, so this proves that the file itself was emptied, not just
    // the live copy.
    EXPECT_TRUE(ObservationStore(dir.path()).observations().isEmpty());
    EXPECT_FALSE(dir.exists(MemoryErasure::recordName));
    // Finishing also removes the record. Otherwise each later start would erase whatever had been
    // remembered since.
    EXPECT_FALSE(MemoryErasure::finishInterrupted(dir.path(), clock)) << "finished once";
}

// Mended: a librarian job that was waiting on the model when memory was erased used to write its result back.
TEST_F(ViewCommandsTest, ErasingWhileTheLibrarianAwaitsTheModelLeavesMemoryErased)
{
    FakeHttpServer server;
    LLMConfiguration config;
    config.providerName = "test";
    config.baseURL = server.baseUrl();
    config.modelID = "librarian";
    config.apiKey = "key";
    auto provider = std::make_shared<OpenAICompatibleProvider>(config, &network, 120.0);
    // The librarian gets its provider through a coroutine. This one returns the same provider,
    // pointed at the fake server, whenever it is asked.
    librarian.configure([provider]() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return provider; }, {},
                        &observations, &reference, &situational, nullptr, {});
    server.setHandler([this](const FakeRequest&) -> std::optional<FakeResponse> {
        // The user erases everything while the job waits for this answer.
        views.deleteAllMemory();
        return modelReply(QJsonObject{{"notes", QJsonArray{QJsonObject{{"text", "Back from the dead"}}}},
                                      {"observations", QJsonArray{QJsonObject{{"summary", "seen"}}}}});
    });
    const QList<ChatMessage> window{
        ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "I love tea", clock.now(), false)};
    wait(librarian.extractAfterTurn(window, "s", {}, {}));

    // Exactly one request shows that the job did reach the model. Without this check the empty
    // stores could merely mean that nothing ran.
    EXPECT_EQ(server.requestCount(), 1);
    // Fresh stores on the same folder show what reached the disk, where a late write by the job
    // would appear.
    EXPECT_TRUE(MemoryStore(dir.path(), clock).allNotes(true).isEmpty());
    EXPECT_TRUE(ObservationStore(dir.path()).observations().isEmpty());
}

TEST_F(ViewCommandsTest, ExportJoinsMemoryTableOfContentsAndTheNewestObservations)
{
    const QString empty = views.exportMemoryText();
    const QStringList emptyBlocks = empty.split("\n\n---\n\n");
    // Without observations the export has only the memory and table of contents blocks. The third
    // is left out, not printed empty.
    ASSERT_EQ(emptyBlocks.size(), 2) << "no observations block";
    EXPECT_TRUE(emptyBlocks[0].startsWith("Quillmere — Memory Export\n\nExported: 2025-03-09T14:00:00Z"));
    EXPECT_TRUE(emptyBlocks[0].endsWith("No memories yet."));
    EXPECT_EQ(emptyBlocks[1],
              "Reference memory — table of contents\n" + reference.tableOfContents().compactText(true, true));

    remember("likes tea");
    const QDateTime first(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());
    observations.beginBatch();
    // Observations lie one minute apart from 08:00, so number 249 falls 4 h 9 min later, at 12:09,
    // and number 50 at 08:50.
    for (int i = 0; i < 250; ++i)
        observe(QStringLiteral("obs %1").arg(i), first.addSecs(i * 60));
    observations.endBatch();
    const QStringList blocks = views.exportMemoryText().split("\n\n---\n\n");
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].contains("likes tea"));
    const QStringList lines = blocks[2].split('\n');
    // A heading plus the 200 newest of the 250 observations, newest first. Numbers 0 to 49 are cut
    // off.
    ASSERT_EQ(lines.size(), 201);
    EXPECT_EQ(lines[0], "Observations");
    EXPECT_EQ(lines[1], "- 2026-01-01T12:09:00Z: obs 249");
    EXPECT_EQ(lines[200], "- 2026-01-01T08:50:00Z: obs 50");
    EXPECT_EQ(refreshes, 0) << "export only reads";
}

TEST_F(ViewCommandsTest, ANewSessionExtractsFirstAndRollsOverOnlyAnActiveSession)
{
    history.append(ChatMessage(QUuid::createUuid(), ChatMessage::Role::user, "hi", clock.now(), false));
    // The id is saved before the call, since a rollover replaces the active session.
    const QUuid closing = sessions.activeSession()->id;
    wait(views.startNewSession());
    EXPECT_EQ(extractions, 1);
    ASSERT_TRUE(sessions.activeSession());
    EXPECT_NE(sessions.activeSession()->id, closing);
    EXPECT_TRUE(history.messages().isEmpty());
    EXPECT_TRUE(chat.messages().isEmpty());

    // Leaves no active session. Extraction and the refresh still happen then, but no session is
    // created.
    sessions.deleteAll();
    refreshes = 0;
    wait(views.startNewSession());
    EXPECT_EQ(extractions, 2);
    EXPECT_FALSE(sessions.activeSession()) << "nothing to roll over";
    EXPECT_EQ(refreshes, 1);
}

TEST_F(ViewCommandsTest, SettingsCommandsWriteTheirFields)
{
    permissions.granted = false;
    wait(views.requestScreenCapturePermission());
    EXPECT_EQ(permissions.requests, 1);
    EXPECT_TRUE(settings.settings().screenCaptureRequestedBefore) << "recorded even when denied";

    // A pause that ended a minute ago is stored as given, yet does not count as paused: the end
    // time is compared with the clock.
    const QDateTime past = clock.now().addSecs(-60);
    wait(views.pauseObservation(past));
    EXPECT_EQ(settings.settings().pausedUntil, past);
    EXPECT_FALSE(settings.isPaused(clock.now()));
    // No end time means paused until resumed. It also clears the earlier end time, so the two
    // forms do not stand side by side.
    wait(views.pauseObservation(std::nullopt));
    EXPECT_TRUE(settings.settings().pausedIndefinitely);
    EXPECT_FALSE(settings.settings().pausedUntil);
    wait(views.resumeObservation());
    EXPECT_FALSE(settings.isPaused(clock.now()));

    AccountabilityRule a;
    a.id = QUuid::createUuid();
    a.name = "A";
    // The copy needs an id of its own, because saveRule() uses the id to decide between adding and
    // replacing.
    AccountabilityRule b = a;
    b.id = QUuid::createUuid();
    b.name = "B";
    wait(views.saveRule(a));
    wait(views.saveRule(b));
    a.name = "A renamed";
    wait(views.saveRule(a));
    ASSERT_EQ(rules.rules().size(), 2);
    EXPECT_EQ(rules.rules()[0].name, "A renamed") << "replaced in place";
    EXPECT_EQ(rules.rules()[1].name, "B");
}

} // namespace
