/*
 * Runs a NoteTakerService through whole meetings against a fake capture backend, a hand-driven
 * scheduler and clock, and a local HTTP server. Most tests load a WAV, start a meeting, play some
 * seconds of it and stop, then compare the requests received, the stored record and the service's
 * state. The server takes its answers from two queues, one for chunk and one for merge requests,
 * so a test fills them before the request they are meant for goes out. The tests about quitting
 * build a second service over the same store and audio folder, which picks up what the first one
 * left.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcorotask.h>

#include "support/FakeMeetingCaptureBackend.h"
#include "FakeMeetingScheduler.h"
#include "support/TestAudio.h"
#include "support/TestWait.h"
#include "meetings/ChunkNotesAssembler.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"
#include "meetings/NotesHTTPClient.h"
#include "platform/FFmpegAudio.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "util/Clock.h"
#include "util/Log.h"
#include "util/Uuids.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// What the program's quit does to the requests still under way: each is aborted. A server closing the connections
// instead would read as a dropped kept connection, which is sent once more.
void abortRequests(QNetworkAccessManager& session)
{
    // Replies are children of their manager, so they can be found here without the service handing
    // them out. Those that have finished but are not yet deleted are passed over.
    for (QNetworkReply* reply : session.findChildren<QNetworkReply*>())
        if (reply->isRunning())
            reply->abort();
}

// Nine vertical stripes, white and dark in turn: x * 9 / 640 is 0 up to x = 71 and 1 from x = 72.
// The other phase swaps the two colours in every pixel, so the two pictures differ everywhere,
// while two calls with the same phase give equal pictures.
QImage picture(bool phase)
{
    QImage image(640, 360, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            image.setPixel(x, y, ((x * 9 / image.width()) % 2 == 0) != phase ? 0xffffffff : 0xff202020);
    return image;
}

// The notes are JSON inside JSON: the whole notes document becomes the string in "text", as a
// model's answer would, so the service has to parse twice. The three empty lists are expected to
// leave no heading in the rendered notes.
QByteArray chunkAnswer(const char* stamp, const char* text)
{
    const QJsonObject notes{{"topics", QJsonArray{QJsonObject{{"timestamp", stamp}, {"text", text}}}},
                            {"decisions", QJsonArray{}},
                            {"actionItems", QJsonArray{}},
                            {"keyExplanations", QJsonArray{}}};
    return QJsonDocument(QJsonObject{{"text", QString::fromUtf8(QJsonDocument(notes).toJson())}}).toJson();
}

// Wraps the text as it is, so a test can send plain Markdown, blanks or a JSON string as the
// answer.
QByteArray answer(const QString& text)
{
    return QJsonDocument(QJsonObject{{"text", text}}).toJson();
}

// Flattens a request to one list in sending order: a text part gives its text, any other part its
// type. A chunk with one picture reads "Frame at 00:00", "image", "audio", so order and content
// are checked in one comparison.
QStringList textParts(const FakeRequest& request)
{
    QStringList texts;
    for (const QJsonValue& p : QJsonDocument::fromJson(request.body).object().value("parts").toArray())
        texts.append(p.toObject().value("type").toString() == "text" ? p.toObject().value("text").toString()
                                                                     : p.toObject().value("type").toString());
    return texts;
}

// Decodes the first audio part. A request without one gives an empty array, which a probe of the
// audio then has to reject.
QByteArray audioPart(const FakeRequest& request)
{
    for (const QJsonValue& p : QJsonDocument::fromJson(request.body).object().value("parts").toArray())
        if (p.toObject().value("type").toString() == "audio")
            return QByteArray::fromBase64(p.toObject().value("data").toString().toLatin1());
    return {};
}

// A body without a kind gives an empty string, which the fixture's handler answers from the chunk
// queue.
QString kindOf(const FakeRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value("kind").toString();
}

// Holds everything a service needs and one service ready to start. A test that needs a second
// service calls dependencies() again and so shares the clock, scheduler, capture backend and audio
// folder with the first.
class NoteTakerServiceTest : public ::testing::Test
{
protected:
    NoteTakerServiceTest()
    {
        // The one window a Zoom capture can find; its application and title are what the first
        // test expects in the record.
        capture->windows = {CapturableWindowInfo{5, QStringLiteral("Weekly sync"), QStringLiteral("Zoom"),
                                                 QStringLiteral("zoom"), 1200, 800, QString()}};
        server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
            // Taken while the request is still unanswered, which is the moment to see the
            // processing states; by the time stopCapturing() returns they have been replaced.
            statesAtRequest.append(noteTaker.state());
            QList<FakeResponse>& queue = kindOf(request) == "merge" ? mergeAnswers : chunkAnswers;
            // With nothing queued the answer is "{}". For a chunk that means empty notes that did
            // not fail, and for a merge it is still text, so the meeting ends as done.
            if (queue.isEmpty())
                return FakeResponse::json(answer("{}"));
            return queue.takeFirst();
        });
    }

    NoteTakerService::Dependencies dependencies()
    {
        NoteTakerService::Dependencies d;
        // Each capture service gets the same fake backend, so startCount adds up over all meetings
        // of a test.
        d.captureFactory = [this] { return std::make_unique<MeetingCaptureService>(capture, scheduler); };
        d.clock = &clock;
        d.scheduler = &scheduler;
        // The real encoder, so the audio part of a request can be opened and measured as M4A.
        d.audioEncoding = std::make_shared<FFmpegAudio>();
        // Four-second windows overlapping by one; a tail shorter than two seconds stretches the last window.
        d.planner = ChunkPlanner(4, 1, 2);
        d.framePolicy = FrameSamplingPolicy(1, 1, 10, 40, 3600, 1.5, 8);
        d.audioDirectory = dir.file("meeting-audio");
        return d;
    }

    void loadWav(double seconds)
    {
        // 48 kHz stereo, so every buffer is resampled; a tone the encoder keeps.
        dir.write("meeting.wav", TestAudio::wav(seconds, 48000, 2, [](double t) {
                      // A sine of amplitude 0.4 has an RMS of 0.4 / √2, about 0.28, which leaves
                      // room above the 0.2 the first test asks for after resampling and encoding.
                      return 0.4 * std::sin(2 * std::numbers::pi * 330 * t);
                  }));
        // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(capture->loadWav(dir.file("meeting.wav")));
    }

    MeetingRecord startMeeting() { return QCoro::waitFor(noteTaker.startCapturing(CaptureTarget::zoomMeeting)); }

    // Members are built from top to bottom and destroyed in reverse. The service stands last
    // because it is given pointers to the store, session, clock and scheduler and a callback that
    // fills ingested, so these must exist before it and outlive it.
    TempDir dir;
    MeetingNotesStore store{dir.path()};
    FakeHttpServer server;
    QNetworkAccessManager session;
    FakeMeetingScheduler scheduler;
    FakeClock clock;
    std::shared_ptr<FakeMeetingCaptureBackend> capture = std::make_shared<FakeMeetingCaptureBackend>();
    // What the service passed on after finishing a meeting with notes. Failed and discarded
    // meetings must add nothing here.
    QList<MeetingRecord> ingested;
    QList<FakeResponse> chunkAnswers;
    QList<FakeResponse> mergeAnswers;
    // Entry i belongs to request i, chunk or merge alike, as long as the fixture's own handler is
    // in place.
    QList<NoteTakerState> statesAtRequest;
    NoteTakerService noteTaker{NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store,
                               [this](MeetingRecord record) -> QCoro::Task<void> {
                                   ingested.append(record);
                                   co_return;
                               },
                               &session, dependencies()};
};

// Thirteen seconds give the windows 0–4, 3–7, 6–10 and 9–13. The first is answered, the second
// meets the 429, and the last two are marked failed without being sent, so the merge is the third
// request and not the fifth.
TEST_F(NoteTakerServiceTest, RecordsAMeetingEndToEndThroughABudgetCutOff)
{
    loadWav(13);
    chunkAnswers = {FakeResponse::json(chunkAnswer("00:02", "Intro")), FakeResponse::json(R"({"error": "x"})", 429)};
    mergeAnswers = {FakeResponse::json(answer("{\"notes\": \"  ## Intro\\n- [00:02] Intro \"}"))};
    LogCapture log;

    const MeetingRecord started = startMeeting();
    EXPECT_EQ(started.appName, "Zoom");
    EXPECT_EQ(started.windowTitle, "Weekly sync");
    EXPECT_EQ(started.captureTarget, "zoom");
    EXPECT_EQ(started.startedAt, clock.now());
    EXPECT_EQ(store.get(started.id), started);
    // A second start during a recording returns the running meeting's record and leaves the
    // capture alone, hence the startCount of 1.
    EXPECT_EQ(QCoro::waitFor(noteTaker.startCapturing(CaptureTarget::zoomMeeting)), started);
    EXPECT_EQ(capture->startCount, 1);

    // A picture that changes at 4 s and then stays still; frames come twice a second with the audio.
    for (int step = 0; step < 26; ++step) {
        // The frames are stamped from 500 s on, yet the first is labelled 00:00 below, so their
        // times must be turned into meeting time and not used raw.
        const double t = step * 0.5;
        capture->deliverFrame(picture(t >= 4), 500 + t);
        capture->playAudio(0.5);
        scheduler.advance(0.5);
        // Lets the waiting coroutines and the server run between steps, so chunks are sent while
        // the recording goes on.
        QCoreApplication::processEvents();
    }
    // Three windows are through while the meeting still records: two sent, one failed unsent. The
    // window 9–13 is full as well but is held back until the stop, since a short tail could still
    // stretch it.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2 && noteTaker.record()->chunkNotes.size() == 3; }));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::recording());
    const QString kept = "meeting-audio/" + Uuids::toText(started.id);
    EXPECT_TRUE(dir.exists(kept + "/audio-0.pcm")) << "the audio is kept on disk as it is recorded";
    // Elapsed time is counted up to the moment passed in. The fake clock has not moved yet, as
    // scheduler.advance() does not touch it.
    EXPECT_EQ(noteTaker.progress(clock.now().addSecs(13)).elapsedSeconds, 13);
    EXPECT_FALSE(noteTaker.progress(clock.now()).isStalled);

    // The stop reads the clock for the duration, so it has to be moved to 13 s before
    // stopCapturing().
    clock.advanceSeconds(13);
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_FALSE(noteTaker.isCapturing());
    EXPECT_FALSE(capture->running());

    const QList<FakeRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(statesAtRequest[0], NoteTakerState::processing(1, 1));
    EXPECT_EQ(statesAtRequest[1], NoteTakerState::processing(2, 2));
    // At the merge the state counts all four chunks, though only two were sent.
    EXPECT_EQ(statesAtRequest[2], NoteTakerState::processing(4, 4));
    // Chunk 1 carries the first picture, chunk 2 the changed one at 4 s (1 s into its window); the still frames
    // after it were never kept.
    EXPECT_EQ(textParts(requests[0]), (QStringList{"Frame at 00:00", "image", "audio"}));
    EXPECT_EQ(textParts(requests[1]), (QStringList{"Frame at 00:01", "image", "audio"}));
    const auto probe = TestAudio::probeM4A(audioPart(requests[0]));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 16000);
    EXPECT_EQ(probe->channels, 1);
    // AAC codes blocks of 1024 samples, 64 ms at 16 kHz, so the length can differ from the window
    // by about one block.
    EXPECT_NEAR(probe->durationSeconds, 4, 0.07);
    // Measured away from both ends, where the encoder's start and padding would lower the level.
    EXPECT_GT(TestAudio::rms(probe->samples, 16000, 0.5, 3.5), 0.2);

    EXPECT_EQ(kindOf(requests[2]), "merge");
    // The merge text numbers chunks from 1, while ChunkNote and the log count from 0. A failed
    // chunk keeps its place as a gap with its time range, so the merge can tell missing notes from
    // silence.
    EXPECT_EQ(textParts(requests[2]), (QStringList{
                                          "Chunk 1 (00:00–00:04):\n## Topics\n- [00:02] Intro",
                                          "[chunk 2 (00:03–00:07) unavailable — coverage gap]",
                                          "[chunk 3 (00:06–00:10) unavailable — coverage gap]",
                                          "[chunk 4 (00:09–00:13) unavailable — coverage gap]",
                                      }));

    const MeetingRecord finished = *noteTaker.record();
    EXPECT_EQ(finished.id, started.id);
    EXPECT_EQ(finished.status, MeetingRecord::Status::done);
    EXPECT_EQ(finished.finalNotes, "## Intro\n- [00:02] Intro");
    EXPECT_EQ(finished.durationSeconds, 13);
    ASSERT_EQ(finished.chunkNotes.size(), 4);
    EXPECT_EQ(finished.chunkNotes[0], (ChunkNote{0, 0, 4, "## Topics\n- [00:02] Intro", false}));
    // Windows start every 3 s and last 4, so i = 2 gives 6–10.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(finished.chunkNotes[i], (ChunkNote{i, 3.0 * i, 3.0 * i + 4, "", true}));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::done());
    // The budget error stays readable as lastError even though the meeting itself ended as done.
    EXPECT_EQ(noteTaker.lastError(), "Daily meeting-notes audio budget exceeded — try again tomorrow.");
    EXPECT_TRUE(log.contains("daror: note-taker: chunk 1 failed: audioBudgetExceeded"));
    EXPECT_EQ(ingested, QList<MeetingRecord>{finished});
    // A fresh store on the same folder proves that the record reached the disk and not just the
    // memory of the first store.
    EXPECT_EQ(MeetingNotesStore(dir.path()).get(started.id), finished);
    EXPECT_TRUE(waitUntil([&] { return !dir.exists(kept); })) << "the notes are finished";

    // Stopping again finds nothing to stop.
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(server.requestCount(), 3);
}

// The single chunk 0–1.5 succeeds with the default answer and only the merge gets a 500. The
// meeting is stored as failed, but its chunk notes stay in the record.
TEST_F(NoteTakerServiceTest, FailedMergeKeepsTheChunkNotes)
{
    loadWav(1.5);
    mergeAnswers = {FakeResponse::text("boom", 500)};
    LogCapture log;
    startMeeting();
    capture->playAudio(1.5);
    QCoro::waitFor(noteTaker.stopCapturing(false));

    ASSERT_EQ(server.requestCount(), 2);
    const MeetingRecord record = *noteTaker.record();
    EXPECT_EQ(record.status, MeetingRecord::Status::failed);
    EXPECT_FALSE(record.finalNotes);
    ASSERT_EQ(record.chunkNotes.size(), 1);
    EXPECT_EQ(record.chunkNotes[0].endSeconds, 1.5);
    EXPECT_FALSE(record.chunkNotes[0].failed);
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("Notes backend error 500: boom"));
    EXPECT_EQ(noteTaker.lastError(), "Notes backend error 500: boom");
    EXPECT_TRUE(log.contains("daror: note-taker: merge failed: http(500, \"boom\")"));
    EXPECT_TRUE(ingested.isEmpty());
    EXPECT_EQ(store.get(record.id)->status, MeetingRecord::Status::failed);
}

// Three ways to end without notes, one after the other on the same service, which also shows that
// a failed meeting does not block the next start.
TEST_F(NoteTakerServiceTest, BlankMergeAndMeetingsWithoutUsableAudioFail)
{
    loadWav(1.5);
    mergeAnswers = {FakeResponse::json(answer(" \n "))};
    startMeeting();
    capture->playAudio(1.5);
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("merge returned no notes"));

    // No audio at all: no chunk, no request.
    startMeeting();
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("no usable audio chunks"));
    EXPECT_EQ(noteTaker.record()->status, MeetingRecord::Status::failed);

    // Every chunk fails: no merge request and nothing for the librarian.
    chunkAnswers = {FakeResponse::text("down", 503)};
    // Earlier meetings have already sent requests, so the count is compared with this value. One
    // more means the failed chunk was not sent again and no merge followed.
    const int before = server.requestCount();
    loadWav(1.5);
    startMeeting();
    capture->playAudio(1.5);
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("no usable audio chunks"));
    EXPECT_TRUE(ingested.isEmpty());
}

// Discarding drops the merge and the record, but not the chunks already cut. Of ten seconds, 0–4
// and 3–7 are queued and sent, while the window 6–10 is still held back and never goes out.
TEST_F(NoteTakerServiceTest, DiscardStillSendsQueuedChunksThenDeletes)
{
    loadWav(10);
    const MeetingRecord started = startMeeting();
    // Ten seconds at once: chunks 1 and 2 are queued before the consumer gets to them.
    capture->playAudio(10);
    QCoro::waitFor(noteTaker.stopCapturing(true));

    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(kindOf(server.requests()[1]), "chunk");
    EXPECT_FALSE(noteTaker.record());
    EXPECT_EQ(noteTaker.state(), NoteTakerState::idle());
    EXPECT_FALSE(store.get(started.id));
    // The store's file remains and holds an empty list.
    EXPECT_EQ(QJsonDocument::fromJson(dir.read("meetings.json")).array().size(), 0);
    EXPECT_TRUE(ingested.isEmpty());
    EXPECT_FALSE(dir.exists("meeting-audio/" + Uuids::toText(started.id)));
}

// No WAV is loaded, so only frames reach the service and the final stop finds no audio.
TEST_F(NoteTakerServiceTest, ReportsStallsTabsAndCaptureFailures)
{
    startMeeting();
    capture->deliverFrame(picture(false), 0);
    // Only the scheduler moves and the clock stands still, so the stall is judged by scheduler
    // time since the last frame, not by the time given to progress().
    scheduler.advance(12);
    EXPECT_TRUE(noteTaker.progress(clock.now()).isStalled);
    capture->deliverFrame(picture(false), 12);
    ASSERT_TRUE(waitUntil([&] { return !noteTaker.progress(clock.now()).isStalled; }));

    capture->fail("Window closed");
    ASSERT_TRUE(waitUntil([&] { return noteTaker.state().kind == NoteTakerState::Kind::failed; }));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("Window closed"));
    // A capture failure changes the state but does not end the meeting. It still has to be
    // stopped, and the stop then replaces "Window closed" with its own result.
    EXPECT_TRUE(noteTaker.isCapturing());
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(noteTaker.state(), NoteTakerState::failed("no usable audio chunks"));
    EXPECT_FALSE(noteTaker.progress(clock.now()).isStalled);
}

// The duration comes from the clock at the stop, neither from the 1.5 s of audio nor from the end
// of the work that follows.
TEST_F(NoteTakerServiceTest, TheDurationRunsFromTheStartToTheStop)
{
    loadWav(1.5);
    startMeeting();
    capture->playAudio(1.5);
    clock.advanceSeconds(64);
    // The last chunk's notes and the merge take their time after the stop.
    server.setHandler([this](const FakeRequest& request) -> std::optional<FakeResponse> {
        // Two requests move the clock by 6 s, so a duration taken after the merge would be 70
        // instead of 64.
        clock.advanceSeconds(3);
        return FakeResponse::json(kindOf(request) == "merge" ? answer("## Notes") : chunkAnswer("00:01", "Hi"));
    });
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(noteTaker.record()->status, MeetingRecord::Status::done);
    EXPECT_EQ(noteTaker.record()->durationSeconds, 64);
}

// During a recording a second start returns the running record, but while a stop is finishing it
// must be refused, or the new meeting would share a record that is about to be closed.
TEST_F(NoteTakerServiceTest, StartWhileAStopIsFinishingNeverSharesItsRecord)
{
    loadWav(1.5);
    // The merge hangs until the server drops it (the network layer may resend it once: that one fails too).
    mergeAnswers = {FakeResponse::silent(), FakeResponse::text("down", 503)};
    const MeetingRecord first = startMeeting();
    capture->playAudio(1.5);
    // Not waited for: the coroutine runs on until it hangs in the merge, and the task is kept to
    // see later when it is ready.
    QCoro::Task<void> stopping = noteTaker.stopCapturing(false);
    // The second request is the merge, so from here on the chunk is done and the stop is still
    // open.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));

    const auto refused = errorOf<MeetingCaptureError>(noteTaker.startCapturing(CaptureTarget::zoomMeeting));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description(), "Meeting capture failed: capture already running");
    EXPECT_EQ(capture->startCount, 1);
    EXPECT_EQ(noteTaker.record()->id, first.id);

    server.closeAllConnections();
    ASSERT_TRUE(waitUntil([&] { return stopping.isReady(); }));
    EXPECT_EQ(noteTaker.record()->id, first.id);
    EXPECT_EQ(noteTaker.record()->status, MeetingRecord::Status::failed);

    // Once the stop is over, the next meeting starts normally.
    const MeetingRecord second = startMeeting();
    EXPECT_NE(second.id, first.id);
    // The second meeting left the first one's stored record as it was.
    EXPECT_EQ(store.get(first.id)->status, MeetingRecord::Status::failed);
    QCoro::waitFor(noteTaker.stopCapturing(true));
}

// The cap is 3 × 3600 = 10800 s of scheduler time. The clock is moved separately and in full
// beforehand, because the stop set off by the timer reads it for the duration.
TEST_F(NoteTakerServiceTest, StopsItselfAfterThreeHours)
{
    loadWav(1.5);
    LogCapture log;
    startMeeting();
    capture->playAudio(1.5);
    clock.advanceSeconds(10800);
    scheduler.advance(10799);
    // One second before the cap nothing has happened yet.
    EXPECT_TRUE(noteTaker.isCapturing());
    scheduler.advance(1);
    // The timer only sets the stop going; the chunk and the merge still need the event loop before
    // the state is done.
    ASSERT_TRUE(waitUntil([&] { return noteTaker.state() == NoteTakerState::done(); }));
    EXPECT_FALSE(noteTaker.isCapturing());
    EXPECT_EQ(noteTaker.record()->durationSeconds, 10800);
    EXPECT_EQ(log.lines().count("daror: note-taker: hard 3h recording cap reached — finishing"), 1);
    EXPECT_EQ(ingested.size(), 1);
    // A stop after the automatic one sends nothing: the two requests are its chunk and its merge.
    QCoro::waitFor(noteTaker.stopCapturing(false));
    EXPECT_EQ(server.requestCount(), 2);
}

// Feeds frames and chunks to the service directly, without a capture. Of the 25 frames from 10 s
// to 17.2 s the first twenty are sent, the last of them taken at 15.7 s.
TEST_F(NoteTakerServiceTest, GivesEachChunkAtMostTwentyOfItsFrames)
{
    noteTaker.beginMeeting(QStringLiteral("Zoom"), std::nullopt, clock.now(), QStringLiteral("zoom"));
    // Lies before the window 10–20, so it must not take one of the twenty places.
    noteTaker.addFrame(KeptFrame{9.5, "early"});
    for (int i = 0; i < 25; ++i)
        noteTaker.addFrame(KeptFrame{10 + i * 0.3, QByteArray::number(i)});
    noteTaker.addFrame(KeptFrame{20, "boundary"});
    QCoro::waitFor(noteTaker.processChunk(AudioChunk{0, 10, 20, "audio"}));
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << ChunkNotesAssembler::mmss(i * 0.3).prepend("Frame at ") << "image";
    expected << "audio";
    EXPECT_EQ(textParts(server.lastRequest()), expected);

    // The window 19–29 holds just the frame at 20 s, labelled 20 − 19 = 1 s. A frame on a window's
    // end belongs to the next one.
    QCoro::waitFor(noteTaker.processChunk(AudioChunk{1, 19, 29, "audio"}));
    EXPECT_EQ(textParts(server.lastRequest()), (QStringList{"Frame at 00:01", "image", "audio"}));
    // A chunk without audio is stored failed without a request.
    QCoro::waitFor(noteTaker.processChunk(AudioChunk{2, 28, 38, {}}));
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(noteTaker.record()->chunkNotes.last().failed);
    // The answer "{}" renders as empty, not failed, notes.
    EXPECT_EQ(noteTaker.record()->chunkNotes[0], (ChunkNote{0, 10, 20, "", false}));
}

// JSON has no way to write NaN or infinity, so a note with such a time could not be read back from
// the store's file.
TEST_F(NoteTakerServiceTest, NeverStoresAChunkWithoutAFiniteTimeRange)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    noteTaker.beginMeeting(QStringLiteral("Zoom"), std::nullopt, clock.now(), QStringLiteral("zoom"));
    const QUuid id = noteTaker.record()->id;
    LogCapture log;
    // The third chunk has no audio either. Without audio a chunk is normally stored as failed, so
    // the range has to be checked before that.
    for (const AudioChunk& chunk : {AudioChunk{0, std::numeric_limits<double>::quiet_NaN(), 4, "audio"},
                                    AudioChunk{1, 0, inf, "audio"}, AudioChunk{2, -inf, 4, {}}})
        QCoro::waitFor(noteTaker.processChunk(chunk));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(noteTaker.record()->chunkNotes.isEmpty());
    EXPECT_EQ(noteTaker.state(), NoteTakerState::recording());
    EXPECT_TRUE(log.contains("daror: note-taker: chunk 1 skipped: its time range is not finite"));

    // A sound chunk afterwards is stored as usual, and the file reads back whole.
    QCoro::waitFor(noteTaker.processChunk(AudioChunk{0, 0, 4, "audio"}));
    const std::optional<MeetingRecord> reread = MeetingNotesStore(dir.path()).get(id);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->chunkNotes, (QList<ChunkNote>{ChunkNote{0, 0, 4, "", false}}));
}

// Follows a quit in mid-meeting over to the next start, together with records in other states and
// a folder of audio that belongs to no record.
TEST_F(NoteTakerServiceTest, AMeetingOpenAtQuitKeepsItsAudioAndIsFinishedAtTheNextStart)
{
    // The meeting window closes after 1.5 s of audio; nobody stops the meeting, and the program quits 65 s in.
    loadWav(1.5);
    const MeetingRecord open = startMeeting();
    capture->playAudio(1.5);
    capture->fail(QStringLiteral("The meeting window was closed."));
    ASSERT_TRUE(waitUntil([&] { return noteTaker.state().kind == NoteTakerState::Kind::failed; }));
    clock.advanceSeconds(65);
    noteTaker.quit();
    EXPECT_EQ(server.requestCount(), 0);
    // The status stays at recording on purpose: it is how the next start recognises a meeting to
    // finish.
    EXPECT_EQ(MeetingNotesStore(dir.path()).get(open.id)->status, MeetingRecord::Status::recording);
    const QString kept = dir.file("meeting-audio/" + Uuids::toText(open.id));
    // Qt reports owner, user, group and other in one hex digit each. The mask 0x0fff drops the
    // owner's digit, so equality means group and others have no rights at all.
    EXPECT_EQ(QFileInfo(kept + "/audio-0.pcm").permissions() & 0x0fff, QFile::ReadUser | QFile::WriteUser);
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& folder : {dir.file("meeting-audio"), kept})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777,
                  ownerOnly | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)
            << folder.toStdString();

    // What other runs left: a meeting quit while merging, and one whose run died before keeping any audio.
    auto leftBy = [&](MeetingRecord::Status status, qint64 duration, QList<ChunkNote> notes) {
        // Started 900 s ago, before the open meeting, and saved straight to the store as if
        // another run had written it.
        MeetingRecord record(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, clock.now().addSecs(-900),
                             duration, status, notes, std::nullopt, QStringLiteral("zoom"));
        store.save(record);
        return record;
    };
    // Its chunk notes are complete, so it needs a merge request and no audio.
    const MeetingRecord merging =
        leftBy(MeetingRecord::Status::processing, 300, {ChunkNote{0, 0, 300, QStringLiteral("## Earlier"), false}});
    const MeetingRecord died = leftBy(MeetingRecord::Status::recording, 0, {});
    const MeetingRecord done = leftBy(MeetingRecord::Status::done, 60, {});
    // Audio of a run killed before its meeting's record was stored.
    const QString stray = "meeting-audio/" + Uuids::toText(QUuid::createUuid());
    // No record has this id, so the folder is expected to be deleted and not turned into a
    // meeting.
    dir.write(stray + "/audio-0.pcm", QByteArray(64000, '\0'));

    // The next start.
    clock.advanceSeconds(3600);
    // One chunk answer is enough, because only the open meeting has audio. The merge answers are
    // used in the order the meetings are finished: the open one first.
    chunkAnswers = {FakeResponse::json(chunkAnswer("00:01", "Hello"))};
    mergeAnswers = {FakeResponse::json(answer("## Open")), FakeResponse::json(answer("## Merged"))};
    NoteTakerService next(
        NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store,
        [this](MeetingRecord record) -> QCoro::Task<void> {
            ingested.append(record);
            co_return;
        },
        &session, dependencies());
    const QList<NoteTakerService::InterruptedMeeting> finished = QCoro::waitFor(next.finishInterruptedMeetings());
    ASSERT_EQ(finished.size(), 3);
    EXPECT_EQ(next.state(), NoteTakerState::idle()) << "the running note taker is left alone";

    const MeetingRecord& recovered = finished[0].record;
    EXPECT_EQ(recovered.id, open.id);
    EXPECT_EQ(recovered.status, MeetingRecord::Status::done);
    EXPECT_EQ(recovered.durationSeconds, 2) << "the 1.5 s recorded, not the 65 s until the quit";
    EXPECT_EQ(recovered.chunkNotes, (QList<ChunkNote>{ChunkNote{0, 0, 1.5, "## Topics\n- [00:01] Hello", false}}));
    EXPECT_EQ(recovered.finalNotes, "## Open");
    EXPECT_FALSE(finished[0].failure);
    // The quit sent nothing, so request 0 is already the recovered chunk.
    const auto probe = TestAudio::probeM4A(audioPart(server.requests()[0]));
    ASSERT_TRUE(probe) << "the kept audio was sent";
    EXPECT_NEAR(probe->durationSeconds, 1.5, 0.07);
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(kept); }));
    EXPECT_FALSE(dir.exists(stray));

    EXPECT_EQ(finished[1].record.id, merging.id);
    EXPECT_EQ(finished[1].record.finalNotes, "## Merged");
    EXPECT_EQ(finished[1].record.durationSeconds, 300);
    EXPECT_EQ(finished[2].record.id, died.id);
    EXPECT_EQ(finished[2].record.status, MeetingRecord::Status::failed);
    EXPECT_EQ(finished[2].failure, "no usable audio chunks");
    // A chunk and a merge for the open meeting and a merge for the interrupted one; the meeting
    // without audio costs no request.
    EXPECT_EQ(server.requestCount(), 3);
    const MeetingNotesStore reread(dir.path());
    for (const auto& meeting : finished)
        EXPECT_EQ(reread.get(meeting.record.id), meeting.record);
    EXPECT_EQ(reread.get(done.id), done);
    EXPECT_EQ(ingested.size(), 2);
}

TEST_F(NoteTakerServiceTest, AChunkCutOffByQuittingIsKeptNotFailed)
{
    loadWav(10);
    // The second silent answer is a spare: a further request would hang as well instead of getting
    // the default answer.
    chunkAnswers = {FakeResponse::silent(), FakeResponse::silent()};
    const MeetingRecord open = startMeeting();
    // Chunk 0 is being sent and chunk 1 waits in the stream; the rest is still in the buffer.
    capture->playAudio(10);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    LogCapture log;
    noteTaker.quit();
    abortRequests(session);
    ASSERT_TRUE(waitUntil([&] { return log.contains("daror: note-taker: chunk 0 cut off by quitting"); }));
    // Gives a wrongly continued queue the chance to log or store a failure before the checks look
    // for one.
    QCoreApplication::processEvents();
    EXPECT_FALSE(log.contains("failed")) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(store.get(open.id)->chunkNotes.isEmpty()) << "nothing stored as failed";
    EXPECT_EQ(store.get(open.id)->status, MeetingRecord::Status::recording);

    // A silent answer is still queued and would hang the next service's first chunk.
    chunkAnswers.clear();
    NoteTakerService next(NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store, {}, &session,
                          dependencies());
    const QList<NoteTakerService::InterruptedMeeting> finished = QCoro::waitFor(next.finishInterruptedMeetings());
    ASSERT_EQ(finished.size(), 1);
    QList<std::pair<double, double>> ranges;
    for (const ChunkNote& note : finished[0].record.chunkNotes)
        ranges.append({note.startSeconds, note.endSeconds});
    // The kept audio is cut again from 0 with the same windows. The third ends exactly at 10 s, so
    // no tail is left for a fourth.
    EXPECT_EQ(ranges, (QList<std::pair<double, double>>{{0, 4}, {3, 7}, {6, 10}}))
        << "the chunk in flight, the queued one and the buffer's rest";
    EXPECT_EQ(finished[0].record.durationSeconds, 10);
}

// In Qt an empty path stands for the current directory, so clearing up audio with no folder set
// could delete whatever the program was started in.
TEST_F(NoteTakerServiceTest, WithoutAnAudioFolderFinishingAMeetingLeavesTheWorkingFolderAlone)
{
    TempDir work;
    work.write("keep.txt", "mine");
    const QString previous = QDir::currentPath();
    // An ASSERT, because the test must not go on in the real working folder.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    store.save(MeetingRecord(QUuid::createUuid(), QStringLiteral("Zoom"), std::nullopt, clock.now(), 0,
                             MeetingRecord::Status::recording, {}, std::nullopt, QStringLiteral("zoom")));
    NoteTakerService::Dependencies withoutFolder = dependencies();
    withoutFolder.audioDirectory.clear();
    NoteTakerService next(NotesBackendConfig{server.baseUrl(), QStringLiteral("key")}, &store, {}, &session,
                          withoutFolder);
    const QList<NoteTakerService::InterruptedMeeting> finished = QCoro::waitFor(next.finishInterruptedMeetings());
    // Restored before the next ASSERT, which could leave the test early with the process still
    // inside the temporary folder.
    QDir::setCurrent(previous);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].failure, "no usable audio chunks");
    EXPECT_TRUE(work.exists("keep.txt"));
}

// A merge broken off by the quit is neither logged nor stored as a failure. The record stays at
// processing, the state from which the previous tests' next start repeats the merge alone.
TEST_F(NoteTakerServiceTest, AMergeCutOffByQuittingIsLoggedAsSuch)
{
    loadWav(1.5);
    mergeAnswers = {FakeResponse::silent(), FakeResponse::silent()};
    const MeetingRecord open = startMeeting();
    capture->playAudio(1.5);
    QCoro::Task<void> stopping = noteTaker.stopCapturing(false);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));
    LogCapture log;
    noteTaker.quit();
    abortRequests(session);
    ASSERT_TRUE(waitUntil([&] { return stopping.isReady(); }));
    EXPECT_TRUE(log.contains("daror: note-taker: merge cut off by quitting")) << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains("failed")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(store.get(open.id)->status, MeetingRecord::Status::processing) << "merged at the next start";
}

// A filled notes field wins and is trimmed. If it is blank or there is no JSON, the whole trimmed
// text is used, and text of blanks alone gives no value, which ends a meeting with "merge returned
// no notes".
TEST(NoteTakerService, RenderMergedNotes)
{
    EXPECT_EQ(NoteTakerService::renderMergedNotes("{\"notes\": \" ## A \"}"), "## A");
    EXPECT_EQ(NoteTakerService::renderMergedNotes("x {\"notes\": \"  \"} y"), "x {\"notes\": \"  \"} y");
    EXPECT_EQ(NoteTakerService::renderMergedNotes("\n## Plain\n"), "## Plain");
    EXPECT_EQ(NoteTakerService::renderMergedNotes("  \n\t"), std::nullopt);
}

} // namespace
