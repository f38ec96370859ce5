// A meeting recorded in a child process that is killed (SIGKILL) once 45 s of audio were heard: the next start
// finishes it from the audio kept on disk, with the length of what was kept.

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <numbers>

#include "FakeMeetingScheduler.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"
#include "platform/FFmpegAudio.h"
#include "support/FakeHttpServer.h"
#include "support/FakeMeetingCaptureBackend.h"
#include "support/TempDir.h"
#include "support/TestAudio.h"
#include "support/TestWait.h"
#include "util/Clock.h"
#include "util/Uuids.h"

namespace {

// The parent sets this for the child process only. Without it the child's test skips itself, so an
// ordinary run of all tests does not sit waiting to be killed.
constexpr const char* childDirVariable = "QUILLMERE_TEST_MEETING_DIR";
// Set: the notes of the first chunk come back before the kill; otherwise its request is still out.
constexpr const char* answeredVariable = "QUILLMERE_TEST_MEETING_CHUNK_ANSWERED";
// Printed by the child and searched for in its output by the parent; it is the only signal that
// the kill may happen.
constexpr const char* heardLine = "meeting-kill: 45 s heard";

// The reply body the fake server sends, for chunk requests and for the merge alike.
QByteArray answer(const QString& text)
{
    return QJsonDocument(QJsonObject{{"text", text}}).toJson();
}

// Twenty-second chunks overlapping by five: at 45 s the first has been handed out, the second is complete and the
// rest waits.
NoteTakerService::Dependencies dependencies(const QString& dir, std::shared_ptr<FakeMeetingCaptureBackend> capture,
                                            FakeMeetingScheduler& scheduler, const Clock& clock)
{
    // Used by the child and by the next start, so both plan chunks alike and look for the audio in
    // the same place under the directory. The scheduler is captured by reference and the clock
    // kept as a pointer, so both must outlive the service built from this.
    NoteTakerService::Dependencies d;
    d.captureFactory = [capture, &scheduler] { return std::make_unique<MeetingCaptureService>(capture, scheduler); };
    d.clock = &clock;
    d.scheduler = &scheduler;
    d.audioEncoding = std::make_shared<FFmpegAudio>();
    d.planner = ChunkPlanner(20, 5, 10);
    d.audioDirectory = QDir(dir).filePath("meeting-audio");
    return d;
}

// Empty for a body that is not JSON or has no "kind", since Qt's JSON types give empty values in
// place of errors.
QString kindOf(const FakeRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value("kind").toString();
}

// Returns the first audio part, decoded from base64, or nothing if the request carries none.
QByteArray audioPart(const FakeRequest& request)
{
    for (const QJsonValue& p : QJsonDocument::fromJson(request.body).object().value("parts").toArray())
        if (p.toObject().value("type").toString() == "audio")
            return QByteArray::fromBase64(p.toObject().value("data").toString().toLatin1());
    return {};
}

// The child's part: a meeting recorded until the parent kills it. Only runs when started by the test below.
TEST(MeetingKillChild, RecordsUntilKilled)
{
    const QString dir = qEnvironmentVariable(childDirVariable);
    if (dir.isEmpty())
        GTEST_SKIP() << "runs only as the child process of MeetingKill";
    // Only the presence of the variable counts, not its value.
    const bool answered = qEnvironmentVariableIsSet(answeredVariable);

    FakeHttpServer server;
    // A silent response keeps the first chunk's request open, which is the state the second case
    // wants at the moment of the kill.
    server.setHandler([answered](const FakeRequest&) -> std::optional<FakeResponse> {
        return answered ? FakeResponse::json(answer("{}")) : FakeResponse::silent();
    });
    QNetworkAccessManager session;
    FakeMeetingScheduler scheduler;
    FakeClock clock;
    auto capture = std::make_shared<FakeMeetingCaptureBackend>();
    capture->windows = {CapturableWindowInfo{5, QStringLiteral("Weekly sync"), QStringLiteral("Zoom"),
                                             QStringLiteral("zoom"), 1200, 800, QStringLiteral("zoom")}};
    TempDir sound;
    // The pitch changes each second and repeats after seven: at 8.5 s, 8 modulo 7 is 1, which
    // gives 240 Hz. An amplitude of 0.4 has an RMS of about 0.28, which the parent later uses to
    // tell sound from silence.
    sound.write("meeting.wav", TestAudio::wav(45, 16000, 1, [](double t) {
                    return 0.4 * std::sin(2 * std::numbers::pi * (200 + 40 * (int(t) % 7)) * t);
                }));
    ASSERT_TRUE(capture->loadWav(sound.file("meeting.wav")));

    MeetingNotesStore store(dir);
    NoteTakerService noteTaker(NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store, {}, &session,
                               dependencies(dir, capture, scheduler, clock));
    QCoro::waitFor(noteTaker.startCapturing(CaptureTarget::zoomMeeting));
    // Faster than real time: the whole 45 s at once, in tenths of a second.
    ASSERT_EQ(capture->playAudio(45, 0.1), 45);
    if (answered) {
        // Its notes are stored, and the audio only it needed is gone from the disk.
        const QString first =
            QDir(dir).filePath("meeting-audio/" + Uuids::toText(noteTaker.record()->id) + "/audio-0.pcm");
        // Waiting for the file to go makes sure the kill comes after the notes were stored, not
        // somewhere in between.
        ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(first); }, 60000));
    } else
        ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }, 60000));
    // The flush of std::endl matters: text still in the buffer would be lost with the process, and
    // the parent would wait in vain.
    std::cout << heardLine << std::endl;
    // Keeps the process alive for the kill. The time limit ends it with a failure if the parent
    // has gone away.
    waitUntil([] { return false; }, 120000);
    FAIL() << "the parent never killed this process";
}

// Three stages for each case: run the child and kill it, look at what it left on disk, then finish
// the meeting with a new service over the same directory.
TEST(MeetingKill, AMeetingKilledWhileRecordingIsFinishedAtTheNextStartFromTheAudioKeptOnDisk)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the first chunk's notes stored" : "the first chunk's request still out");
        TempDir dir;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childDirVariable), dir.path());
        if (answered)
            environment.insert(QString::fromLatin1(answeredVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        // Starts this same test program again, limited by the filter to the child's part.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MeetingKillChild.RecordsUntilKilled")});
        QByteArray output;
        // Also ends when the child has exited by itself, so an early failure there shows its
        // output at once and not after two minutes.
        const bool heard = waitUntil(
            [&] {
                output += child.readAllStandardOutput();
                return output.contains(heardLine) || child.state() == QProcess::NotRunning;
            },
            120000);
        ASSERT_TRUE(heard && output.contains(heardLine)) << output.toStdString();
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
        // A crash exit confirms that the signal ended the child. SIGKILL cannot be caught, so no
        // destructor or handler got to tidy up the meeting.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

        // Read before the new service exists, so this is what the killed process left: a record
        // still marked as recording.
        const QList<MeetingRecord> left = MeetingNotesStore(dir.path()).records();
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(left[0].status, MeetingRecord::Status::recording);
        EXPECT_EQ(left[0].chunkNotes.size(), answered ? 1 : 0);
        // What was kept is this user's only.
        const QString kept = dir.file("meeting-audio/" + Uuids::toText(left[0].id));
        // The mask keeps the read, write and execute bits of owner, user, group and others.
        // Comparing for equality therefore also requires that group and others have none.
        for (const QString& folder : {dir.file("meeting-audio"), kept})
            EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                    QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)
                << folder.toStdString();
        QDirIterator files(kept, QDir::Files);
        while (files.hasNext())
            EXPECT_EQ(QFileInfo(files.next()).permissions() & 0x7777,
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)
                << files.filePath().toStdString();

        // The next start.
        FakeHttpServer server;
        server.setHandler(
            [](const FakeRequest&) -> std::optional<FakeResponse> { return FakeResponse::json(answer("## Notes")); });
        QNetworkAccessManager session;
        FakeMeetingScheduler scheduler;
        FakeClock clock;
        MeetingNotesStore store(dir.path());
        // The capture backend given here has no windows. Finishing an interrupted meeting works
        // from the disk alone.
        NoteTakerService next(
            NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store, {}, &session,
            dependencies(dir.path(), std::make_shared<FakeMeetingCaptureBackend>(), scheduler, clock));
        const QList<NoteTakerService::InterruptedMeeting> finished = QCoro::waitFor(next.finishInterruptedMeetings());
        ASSERT_EQ(finished.size(), 1);
        const MeetingRecord& record = finished[0].record;
        EXPECT_EQ(finished[0].failure, std::nullopt);
        EXPECT_EQ(record.status, MeetingRecord::Status::done);
        // Of the 45 seconds heard, up to ten may be missing. 35 is where the second chunk ends: it
        // starts at 15 and lasts 20.
        EXPECT_GE(record.durationSeconds, 35);
        // The notes cover the meeting from its start to its length without a gap, each chunk from its audio.
        double covered = 0;
        // Each note must start no later than the point covered so far. With chunks of 0 to 20 and
        // 15 to 35, the second starts at 15, which is within 20, and moves the mark to 35. A start
        // beyond the mark would be a gap.
        for (const ChunkNote& note : record.chunkNotes) {
            EXPECT_FALSE(note.failed) << note.index;
            EXPECT_LE(note.startSeconds, covered) << note.index;
            covered = std::max(covered, note.endSeconds);
        }
        EXPECT_GE(covered, double(record.durationSeconds));
        const QList<FakeRequest> requests = server.requests();
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_EQ(kindOf(requests.last()), "merge");
        // Leaves out the last request, which is the merge and has no chunk audio to probe.
        for (const FakeRequest& request : requests.mid(0, requests.size() - 1)) {
            const std::optional<TestAudio::Probe> probe = TestAudio::probeM4A(audioPart(request));
            ASSERT_TRUE(probe);
            // Half a second at either end is left out. The tone's RMS of about 0.28 passes,
            // whereas a chunk filled with silence would not.
            EXPECT_GT(TestAudio::rms(probe->samples, 16000, 0.5, probe->durationSeconds - 0.5), 0.2);
        }
        // A chunk whose notes were stored before the kill must not be sent again, so it is taken
        // off the expected number of requests.
        const qsizetype notedBefore = answered ? 1 : 0;
        ASSERT_EQ(requests.size() - 1, record.chunkNotes.size() - notedBefore);
        for (qsizetype i = 0; i + 1 < requests.size(); ++i) {
            // Requests follow the order of the chunks. If the first was already noted, request 0
            // belongs to note 1.
            const ChunkNote& note = record.chunkNotes[notedBefore + i];
            EXPECT_NEAR(TestAudio::probeM4A(audioPart(requests[i]))->durationSeconds,
                        note.endSeconds - note.startSeconds, 0.07)
                << note.index;
        }
        // The audio folder is removed once the notes are done, possibly a little after the task
        // returns, hence the wait.
        EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(kept); })) << "the notes are finished";
    }
}

} // namespace
