/*
 * Drives a meeting from capture to finished notes as a chain of coroutines. Capture callbacks push
 * kept frames and audio chunks into one event stream; consume() takes them out in turn, parks
 * frames in m_pendingFrames and passes chunks to processChunk(), which appends a note to m_record
 * and saves it. stopCapturing() stops the capture, flushes the chunker, ends the stream and waits
 * for the consumer, in that order, before finishMeeting() merges the notes.
 * finishInterruptedMeetings() takes stored records through the same requests on copies, apart from
 * the running meeting. The service may be destroyed or told to quit during an await, so resumed
 * code checks a QPointer and m_quitting before it goes on.
 */
#include "meetings/NoteTakerService.h"

#include <QDir>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QSet>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

#include "llm/LLMReplies.h"
#include "meetings/AudioChunker.h"
#include "meetings/ChunkNotesAssembler.h"
#include "meetings/FrameSampler.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingEventStream.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerError.h"
#include "meetings/NoteTakerSchemas.h"
#include "meetings/NotesHTTPClient.h"
#include "prompts/Prompts.h"
#include "storage/PrivateFiles.h"
#include "util/Clock.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Uuids.h"

// What one capture needs while it runs. It moves as a whole from m_context to m_stoppingContext
// when a stop begins, so isCapturing() turns false while the parts are still alive.
struct NoteTakerService::CaptureContext
{
    std::unique_ptr<MeetingCaptureService> capture;
    std::shared_ptr<AudioChunker> chunker;
    std::shared_ptr<MeetingEventStream> stream;
    // Kept so that stopCapturing() can wait until the last chunk has been handled.
    QCoro::Task<void> consumer;
};

namespace {

// The error as written to the log: the case and payload of our own errors, the text of any other.
QString debugText(const std::exception& e)
{
    if (const auto* notes = dynamic_cast<const NoteTakerError*>(&e))
        return notes->debugDescription();
    return QString::fromStdString(e.what());
}

// A request that ended because the program quits is no failure: what it carried waits for the next start.
void logRequestEnd(const QString& request, const std::optional<QString>& failure, bool quitting)
{
    // A request that succeeded leaves no line, even while quitting.
    if (!failure)
        return;
    if (quitting)
        Log::daror(QStringLiteral("note-taker: %1 cut off by quitting").arg(request));
    else
        Log::daror(QStringLiteral("note-taker: %1 failed: %2").arg(request, *failure));
}

// Uses the index as it is, from 0; the merge request counts from 1, so "chunk 0" in the log is
// "Chunk 1" there.
QString chunkRequest(qint64 index)
{
    return QStringLiteral("chunk %1").arg(index);
}

const QString mergeRequest = QStringLiteral("merge");

// The length of what was recorded: the end of the last chunk, noted or kept.
qint64 recordedSeconds(const QList<ChunkNote>& notes, const QList<AudioChunk>& chunks)
{
    // Takes the largest end instead of the last one, so the order of the lists does not matter.
    // Notes ending at 1200 and 2370 with a kept chunk ending at 2405.6 give 2406; two empty lists
    // give 0. Infinite ends are left out because llround has no defined result for them.
    double end = 0;
    for (const ChunkNote& note : notes)
        if (std::isfinite(note.endSeconds))
            end = std::max(end, note.endSeconds);
    for (const AudioChunk& chunk : chunks)
        if (std::isfinite(chunk.endSeconds))
            end = std::max(end, chunk.endSeconds);
    return std::llround(end);
}

// These two states are the ones quit() leaves as they are and the next start picks up.
bool unfinished(const MeetingRecord& record)
{
    return record.status == MeetingRecord::Status::recording || record.status == MeetingRecord::Status::processing;
}

// Resets a flag when a coroutine leaves its scope, however it leaves.
class FlagGuard
{
public:
    // The flag is a member of the service, held by reference, so the destructor may write to it
    // only while the owner still exists.
    FlagGuard(QPointer<NoteTakerService> owner, bool& flag) : m_owner(std::move(owner)), m_flag(flag) { m_flag = true; }
    ~FlagGuard()
    {
        if (m_owner)
            m_flag = false;
    }
    // A copy would clear the flag as soon as the first of the two went out of scope.
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    QPointer<NoteTakerService> m_owner;
    bool& m_flag;
};

} // namespace

// The clock and scheduler are read from m_dependencies, since the parameter has been moved from by
// then. This relies on m_dependencies being declared before m_clock and m_scheduler.
NoteTakerService::NoteTakerService(std::shared_ptr<NotesBackend> backend, MeetingNotesStore* store,
                                   LibrarianIngest librarian, Dependencies dependencies)
    : m_backend(std::move(backend)), m_store(store), m_librarian(std::move(librarian)),
      m_dependencies(std::move(dependencies)), m_clock(m_dependencies.clock ? *m_dependencies.clock : Clock::system()),
      m_scheduler(m_dependencies.scheduler ? *m_dependencies.scheduler : MeetingScheduler::system())
{
}

NoteTakerService::NoteTakerService(const NotesBackendConfig& config, MeetingNotesStore* store,
                                   LibrarianIngest librarian, QNetworkAccessManager* session, Dependencies dependencies)
    : NoteTakerService(std::make_shared<NotesHTTPClient>(config, session, 300), store, std::move(librarian),
                       std::move(dependencies))
{
}

NoteTakerService::~NoteTakerService()
{
    quit();
    // The consumer holds the stream and ends quietly once it sees this service gone.
    if (m_context)
        m_context->stream->finish();
}

void NoteTakerService::quit()
{
    // A second call does nothing, so the destructor can call this after an explicit quit.
    if (std::exchange(m_quitting, true))
        return;
    if (m_maxDurationTimer)
        m_maxDurationTimer->stop();
    if (!m_record || !unfinished(*m_record))
        return;
    // A discarding stop that resumes after this point returns at its m_quitting check and never
    // reaches its own discardMeeting(), so the discard is carried out here.
    if (m_discarding) {
        discardMeeting();
        return;
    }
    // The audio no chunk note holds yet is on disk already (a record already processing holds every chunk note);
    // the next start finishes the meeting from it.
    if (CaptureContext* context = m_context ? m_context.get() : m_stoppingContext.get())
        context->chunker->sync();
}

NoteTakerProgress NoteTakerService::progress(const QDateTime& now) const
{
    double elapsed = 0;
    // Clamped to zero for a time before the start; 90500 ms after it gives 90.5 seconds.
    if (m_record)
        elapsed = std::max(0.0, double(m_record->startedAt.msecsTo(now)) / 1000.0);
    return NoteTakerProgress{m_state, elapsed, m_isStalled, m_isTabMismatched};
}

QCoro::Task<MeetingRecord> NoteTakerService::startCapturing(CaptureTarget target)
{
    if (m_record && m_context) {
        const MeetingRecord current = *m_record;
        co_return current;
    }
    // A stop still finishing owns the record it began with; a second capture must not start beside a starting one.
    if (m_starting || m_stopping)
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture already running"));
    QPointer<NoteTakerService> self(this);
    // Stays set across the await below and is cleared on each way out, including a throw from the
    // factory or from the start.
    FlagGuard starting(self, m_starting);

    std::unique_ptr<MeetingCaptureService> capture = m_dependencies.captureFactory();
    auto sampler = std::make_shared<FrameSampler>(m_dependencies.framePolicy);
    auto stream = std::make_shared<MeetingEventStream>();
    // The meeting's audio goes to disk from its first sample on, under the id its record gets.
    const QUuid id = Uuids::make();
    // Until beginMeeting() no record names this folder; without the id here, a sweep running
    // during the start would delete it.
    m_startingID = id;
    auto chunker = std::make_shared<AudioChunker>(
        m_dependencies.planner, [stream](AudioChunk chunk) { stream->push(std::move(chunk)); },
        m_dependencies.audioEncoding, keptAudioFolder(id));

    // The frame and audio callbacks hold the sampler, stream and chunker themselves instead of the
    // service, so a late callback never reaches a destroyed service.
    auto onFrame = [sampler, stream](const MeetingFrame& frame) {
        if (std::optional<KeptFrame> kept = sampler->process(frame.image, frame.seconds))
            stream->push(std::move(*kept));
    };
    auto onAudio = [chunker](const AudioSampleBuffer& buffer) { chunker->append(buffer); };
    // A failed capture changes only the state shown. The context, the record and the consumer stay
    // until stopCapturing() is called, so what was recorded can still be turned into notes.
    auto onState = [self](const MeetingCaptureState& state) {
        if (!self)
            return;
        self->m_isStalled = state.kind == MeetingCaptureState::Kind::stalled;
        if (state.kind == MeetingCaptureState::Kind::failed && self->m_state.kind == NoteTakerState::Kind::recording)
            self->m_state = NoteTakerState::failed(state.message);
    };
    auto onTab = [self](bool mismatched) {
        if (self)
            self->m_isTabMismatched = mismatched;
    };

    MeetingCaptureService* service = capture.get();
    const QString spoolFolder = keptAudioFolder(id);
    std::optional<CapturableWindowInfo> window;
    try {
        auto starting_ = service->start(target, onFrame, onAudio, onState, onTab);
        window = co_await starting_;
    } catch (...) {
        // The chunker may already have written audio here. The record and state have not been
        // touched yet, so an earlier meeting stays as it was.
        removeFolder(spoolFolder);
        if (self)
            m_startingID.reset();
        throw;
    }
    // The members needed from here on are gone, so the caller gets an error instead of a record.
    if (!self) {
        removeFolder(spoolFolder);
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture ended while starting"));
    }

    // Comes after the start has succeeded, because the record needs the app name and title of the
    // window that was found.
    beginMeeting(id, window->appName, window->title, m_clock.now(), CaptureTargets::rawValue(target));
    m_startingID.reset();

    m_context = std::make_unique<CaptureContext>();
    m_context->capture = std::move(capture);
    m_context->chunker = chunker;
    m_context->stream = stream;
    // Must follow beginMeeting(): addFrame() and processChunk() drop what reaches them without an
    // open record, and beginMeeting() clears the pending frames.
    m_context->consumer = consume(stream, chunker);

    m_maxDurationTimer = m_scheduler.makeTimer();
    m_maxDurationTimer->start(maxRecordingSeconds, false, [self] {
        Log::daror(QStringLiteral("note-taker: hard 3h recording cap reached — finishing"));
        // Nobody awaits the returned task; a QCoro coroutine starts at once and runs on without an
        // awaiter. Passing false keeps the meeting and merges its notes.
        if (self)
            self->stopCapturing(false);
    });
    // The caller gets a copy; chunk notes that arrive later go into m_record only.
    const MeetingRecord started = *m_record;
    co_return started;
}

QCoro::Task<void> NoteTakerService::stopCapturing(bool discard)
{
    // The context is moved away below, so a second stop during a running one returns here at once
    // and does not wait for the first.
    if (!m_context)
        co_return;
    QPointer<NoteTakerService> self(this);
    FlagGuard stopping(self, m_stopping);
    // The meeting lasts until this stop, not until its last notes come back.
    m_stoppedAt = m_clock.now();
    m_discarding = discard;
    // Moved to a member and not to a local, so that quit() can still find the chunker and sync its
    // audio while the stop is waiting.
    m_stoppingContext = std::move(m_context);
    // Stays valid across the awaits, because m_stoppingContext is reset only after the last use,
    // and each resumption checks self first.
    CaptureContext* context = m_stoppingContext.get();
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (m_maxDurationTimer)
        m_maxDurationTimer->stop();

    // The capture stops before the chunker is finished, so that no samples arrive behind the last
    // window.
    auto stoppingCapture = context->capture->stop();
    co_await stoppingCapture;
    if (!self || m_quitting)
        co_return;
    if (!discard) {
        // Encoding the last window takes a while; keep it off the main thread.
        std::shared_ptr<AudioChunker> chunker = context->chunker;
        // The lambda owns a share of the chunker, which keeps it alive on the worker thread even
        // if the service is destroyed meanwhile.
        QFuture<void> flushing = QtConcurrent::run([chunker] { chunker->finish(); });
        co_await flushing;
        if (!self || m_quitting)
            co_return;
    }
    // Must come after chunker->finish(), which may still push chunks; consume() leaves at the
    // first empty event.
    context->stream->finish();
    QCoro::Task<void> consumer = std::move(context->consumer);
    // Once this returns, the consumer appends no more notes, so finishMeeting() can work on a copy
    // of the record without losing one.
    co_await consumer;
    if (!self || m_quitting)
        co_return;
    const QDateTime stoppedAt = *m_stoppedAt;
    // Releases the capture, chunker and stream before the merge, which needs none of them.
    m_stoppingContext.reset();
    m_stoppedAt.reset();
    m_discarding = false;
    if (discard) {
        discardMeeting();
    } else {
        auto finishing = finishMeeting(std::nullopt, stoppedAt);
        co_await finishing;
    }
}

QCoro::Task<void> NoteTakerService::consume(std::shared_ptr<MeetingEventStream> stream,
                                            std::shared_ptr<AudioChunker> chunker)
{
    QPointer<NoteTakerService> self(this);
    // One event is handled at a time, so chunk requests never overlap: notes are appended in the
    // order of the chunks, and a used-up budget is known before the next chunk is sent.
    for (;;) {
        auto reading = stream->next();
        std::optional<MeetingEventStream::Event> event = co_await reading;
        if (!event || !self)
            co_return;
        if (const KeptFrame* frame = std::get_if<KeptFrame>(&*event)) {
            self->addFrame(*frame);
        } else {
            // Read before the chunk is moved out of the event on the next line.
            const qint64 index = std::get<AudioChunk>(*event).index;
            auto processing = self->processChunk(std::get<AudioChunk>(std::move(*event)));
            co_await processing;
            // Once its note is on disk, the chunk's audio is no longer needed there.
            if (!self || !self->m_record ||
                std::none_of(self->m_record->chunkNotes.begin(), self->m_record->chunkNotes.end(),
                             [&](const ChunkNote& n) { return n.index == index; }))
                continue;
            // A chunk that got no note does not come this far, so its audio stays on disk. A
            // failed note counts as a note, and its audio is released too. Without a store there
            // is nothing to wait for.
            QFuture<bool> saving = self->m_store ? self->m_store->saved() : QtFuture::makeReadyFuture(true);
            // A save that reports false keeps the audio, as the stored record may lack the note.
            if (co_await saving)
                chunker->release(index);
        }
    }
}

void NoteTakerService::beginMeeting(const QString& appName, const std::optional<QString>& windowTitle,
                                    const QDateTime& startedAt, const QString& captureTarget)
{
    // startCapturing() uses the other overload, because its audio folder is named after the id
    // before the record exists.
    beginMeeting(Uuids::make(), appName, windowTitle, startedAt, captureTarget);
}

void NoteTakerService::beginMeeting(const QUuid& id, const QString& appName, const std::optional<QString>& windowTitle,
                                    const QDateTime& startedAt, const QString& captureTarget)
{
    // The duration stays 0 until the meeting is finished. The record is saved at once with the
    // status recording, which is how finishInterruptedMeetings() recognises it after a crash.
    m_record = MeetingRecord(id, appName, windowTitle, startedAt, 0, MeetingRecord::Status::recording, {}, std::nullopt,
                             captureTarget);
    save();
    m_state = NoteTakerState::recording();
    m_knownChunkTotal = 0;
    m_pendingFrames.clear();
    m_isStalled = false;
    m_isTabMismatched = false;
    m_lastError.reset();
    // The used-up budget counts for one meeting; the next one tries its requests again.
    m_budgetExhausted = false;
}

void NoteTakerService::addFrame(const KeptFrame& frame)
{
    if (m_record)
        m_pendingFrames.append(frame);
}

QList<KeptFrame> NoteTakerService::consumeFrames(double start, double end)
{
    // Splits the waiting frames at the chunk's half-open range. For a chunk from 0 to 1200, frames
    // at 5 and 1195 are given and one at 1200 waits for a later chunk. Frames before the start,
    // and those in range beyond the twentieth, are dropped. A frame is given out once, so where
    // chunks overlap it goes with the first.
    QList<KeptFrame> given;
    QList<KeptFrame> remaining;
    for (KeptFrame& frame : m_pendingFrames) {
        // Tested first, so that a full list of given frames never costs a later chunk its own.
        if (frame.seconds >= end)
            remaining.append(std::move(frame));
        else if (frame.seconds >= start && given.size() < maxFramesPerChunk)
            given.append(std::move(frame));
    }
    m_pendingFrames = std::move(remaining);
    return given;
}

QCoro::Task<NoteTakerService::ChunkOutcome> NoteTakerService::requestChunkNote(std::shared_ptr<NotesBackend> backend,
                                                                               AudioChunk chunk,
                                                                               QList<KeptFrame> frames,
                                                                               bool budgetExhausted)
{
    // Starts as a failed note without text, which is what the early return and the catch below
    // leave behind; the merge request then shows the chunk as a coverage gap. The arguments are
    // held by value, so the request does not depend on the service staying alive.
    ChunkOutcome outcome{ChunkNote{chunk.index, chunk.startSeconds, chunk.endSeconds, QString(), true}, {}, false, {}};
    // The error stays empty here: a chunk that was not sent is neither logged nor put into
    // m_lastError.
    if (chunk.m4aData.isEmpty() || budgetExhausted)
        co_return outcome;
    try {
        auto answering = backend->complete(makeChunkRequest(chunk, frames));
        const NotesResponse response = co_await answering;
        outcome.note.text = ChunkNotesAssembler::render(response.text, chunk.startSeconds);
        // Cleared only after the answer has been rendered, so a throw from the request or from the
        // rendering leaves the note failed.
        outcome.note.failed = false;
    } catch (const std::exception& e) {
        outcome.error = QString::fromStdString(e.what());
        outcome.logged = debugText(e);
        const auto* notes = dynamic_cast<const NoteTakerError*>(&e);
        // Only this kind of error stops later requests; after any other, the next chunk is tried
        // as usual.
        outcome.budgetExceeded = notes && notes->kind() == NoteTakerError::Kind::audioBudgetExceeded;
    }
    co_return outcome;
}

QCoro::Task<NoteTakerService::MergeOutcome> NoteTakerService::requestMerge(std::shared_ptr<NotesBackend> backend,
                                                                           QList<ChunkNote> chunkNotes)
{
    MergeOutcome outcome;
    try {
        auto merging = backend->complete(makeMergeRequest(chunkNotes));
        const NotesResponse response = co_await merging;
        // May be empty without an error when the answer is blank; callers treat that as a third
        // case, "merge returned no notes".
        outcome.notes = renderMergedNotes(response.text);
    } catch (const std::exception& e) {
        outcome.error = QString::fromStdString(e.what());
        outcome.logged = debugText(e);
    }
    co_return outcome;
}

QCoro::Task<void> NoteTakerService::processChunk(AudioChunk chunk)
{
    if (!m_record ||
        (m_record->status != MeetingRecord::Status::recording && m_record->status != MeetingRecord::Status::processing))
        co_return;
    // A chunk without a real time range cannot be placed in the meeting, and its times could not be stored.
    if (!std::isfinite(chunk.startSeconds) || !std::isfinite(chunk.endSeconds)) {
        Log::daror(QStringLiteral("note-taker: chunk %1 skipped: its time range is not finite").arg(chunk.index));
        co_return;
    }
    // Quitting keeps the chunks still to come for the next start.
    if (m_quitting)
        co_return;
    QPointer<NoteTakerService> self(this);
    const QUuid meetingID = m_record->id;
    // Indexes count from 0, so index 2 shows as 3 of 3. The total never shrinks: index 1 after
    // that would show as 2 of 3.
    m_knownChunkTotal = std::max<int>(m_knownChunkTotal, int(chunk.index + 1));
    m_state = NoteTakerState::processing(int(chunk.index + 1), m_knownChunkTotal);
    // Taken before the request is awaited, so the chunk's frames are settled and those that arrive
    // meanwhile stay for later chunks.
    const QList<KeptFrame> frames = consumeFrames(chunk.startSeconds, chunk.endSeconds);

    auto requesting = requestChunkNote(m_backend, chunk, frames, m_budgetExhausted);
    const ChunkOutcome outcome = co_await requesting;
    // A request cut off by quitting is no failure: its chunk's audio waits on disk for the next start.
    const bool quitting = !self || m_quitting;
    logRequestEnd(chunkRequest(chunk.index), outcome.logged, quitting);
    if (quitting)
        co_return;
    // A later success does not clear this; it holds the latest failure until the next meeting
    // begins.
    if (outcome.error)
        m_lastError = outcome.error;
    if (outcome.budgetExceeded)
        m_budgetExhausted = true;
    // The meeting this chunk belongs to may have been thrown away meanwhile.
    if (!m_record || m_record->id != meetingID)
        co_return;
    // A failed note is stored as well, so that the gap shows in the merge and a later start does
    // not send the chunk again.
    m_record->chunkNotes.append(outcome.note);
    save();
    // Also after a failed chunk: the failure shows in lastError(), while the meeting goes on.
    m_state = NoteTakerState::recording();
}

QCoro::Task<std::optional<MeetingRecord>> NoteTakerService::finishMeeting(std::optional<qint64> durationSeconds,
                                                                          QDateTime now)
{
    // A meeting already done or failed comes back unchanged, with no second merge; without a
    // record the result is empty.
    if (!m_record || (m_record->status != MeetingRecord::Status::recording &&
                      m_record->status != MeetingRecord::Status::processing)) {
        const std::optional<MeetingRecord> unchanged = m_record;
        co_return unchanged;
    }
    QPointer<NoteTakerService> self(this);
    // The finishing steps work on the record as it stands now and store it back at the end.
    MeetingRecord record = *m_record;
    // A given duration wins over the clock. A meeting begun at 10:00:00 and stopped at 10:42:00
    // gets 2520 seconds; a clock set back in between would give a negative number, which becomes
    // 0.
    const qint64 duration = durationSeconds ? *durationSeconds : record.startedAt.secsTo(now);
    record.durationSeconds = std::max<qint64>(0, duration);
    // Stored before the merge is asked for. If the program ends during it, this status tells the
    // next start that the chunk notes are complete and no audio needs cutting.
    record.status = MeetingRecord::Status::processing;
    m_record = record;
    save();

    // One usable note is enough for a merge; the failed ones go along as gaps.
    const bool usable =
        std::any_of(record.chunkNotes.begin(), record.chunkNotes.end(), [](const ChunkNote& n) { return !n.failed; });
    if (usable) {
        const int n = int(record.chunkNotes.size());
        m_state = NoteTakerState::processing(n, n);
        auto merging = requestMerge(m_backend, record.chunkNotes);
        const MergeOutcome outcome = co_await merging;
        // Quitting leaves the record processing; the next start merges it.
        const bool quitting = !self || m_quitting;
        logRequestEnd(mergeRequest, outcome.logged, quitting);
        if (quitting)
            co_return std::nullopt;
        if (outcome.error) {
            m_lastError = outcome.error;
            record.status = MeetingRecord::Status::failed;
            m_state = NoteTakerState::failed(*outcome.error);
        } else if (outcome.notes) {
            record.finalNotes = outcome.notes;
            record.status = MeetingRecord::Status::done;
        } else {
            record.status = MeetingRecord::Status::failed;
            m_state = NoteTakerState::failed(QStringLiteral("merge returned no notes"));
        }
    } else {
        record.status = MeetingRecord::Status::failed;
        m_state = NoteTakerState::failed(QStringLiteral("no usable audio chunks"));
    }
    m_record = record;
    save();
    // Applies to a failed meeting as well: its audio goes once the record is stored.
    removeKeptAudioOnceSaved(record.id);
    if (record.status == MeetingRecord::Status::done)
        m_state = NoteTakerState::done();
    m_isStalled = false;
    m_isTabMismatched = false;

    if (record.finalNotes && !Text::trimmed(*record.finalNotes).isEmpty() && m_librarian) {
        // The coroutine may still use what the function object holds after it suspends, so a local
        // copy keeps that alive if the service goes away. No member is touched after the await.
        LibrarianIngest librarian = m_librarian;
        auto ingesting = librarian(record);
        co_await ingesting;
    }
    co_return record;
}

QCoro::Task<QList<NoteTakerService::InterruptedMeeting>> NoteTakerService::finishInterruptedMeetings()
{
    QList<InterruptedMeeting> finished;
    if (!m_store)
        co_return finished;
    QPointer<NoteTakerService> self(this);
    // A snapshot: meetings stored during the awaits below are not picked up in this pass.
    const QList<MeetingRecord> stored = m_store->records();
    sweepKeptAudio(stored);
    for (MeetingRecord record : stored) {
        if (!unfinished(record) || (m_record && m_record->id == record.id))
            continue;
        Log::daror(QStringLiteral("note-taker: finishing meeting %1, left open when the program last ended")
                       .arg(Uuids::toText(record.id)));
        // A record still recording has the audio no chunk note holds on disk; one processing holds every note.
        QList<AudioChunk> kept;
        const QString folder = keptAudioFolder(record.id);
        if (record.status == MeetingRecord::Status::recording && !folder.isEmpty()) {
            // Chunks with a note are skipped when the audio is cut. Without this, a crash between
            // saving a note and releasing its audio would bring the same chunk in twice.
            QSet<qint64> noted;
            for (const ChunkNote& note : record.chunkNotes)
                noted.insert(note.index);
            // Cutting and encoding run on a worker thread with copies of all they need, so they
            // touch neither the service nor the record.
            QFuture<QList<AudioChunk>> cutting = QtConcurrent::run(
                [folder, noted, planner = m_dependencies.planner, encoding = m_dependencies.audioEncoding] {
                    QList<AudioChunk> chunks;
                    AudioChunker chunker(
                        planner, [&](AudioChunk chunk) { chunks.append(std::move(chunk)); }, encoding, folder);
                    chunker.finish([&](qint64 index) { return noted.contains(index); });
                    return chunks;
                });
            kept = co_await cutting;
            if (!self || m_quitting)
                co_return finished;
        }
        // Kept apart from m_budgetExhausted, which belongs to the meeting being recorded now.
        bool budgetExhausted = false;
        for (const AudioChunk& chunk : kept) {
            // Sent without frames: those waited in m_pendingFrames, in memory, and ended with the
            // earlier run.
            auto requesting = requestChunkNote(m_backend, chunk, {}, budgetExhausted);
            const ChunkOutcome outcome = co_await requesting;
            // Quitting again leaves the record and its audio for the start after.
            const bool quitting = !self || m_quitting;
            logRequestEnd(chunkRequest(chunk.index), outcome.logged, quitting);
            if (quitting)
                co_return finished;
            budgetExhausted = budgetExhausted || outcome.budgetExceeded;
            record.chunkNotes.append(outcome.note);
            // Saved after each chunk with the status unchanged, so that another quit resumes with
            // the chunks still lacking a note.
            m_store->save(record);
        }
        // Its capture may have ended long before the quit (the meeting window closed): it lasted what was recorded.
        if (record.status == MeetingRecord::Status::recording)
            record.durationSeconds = recordedSeconds(record.chunkNotes, kept);
        // Must follow the duration step, which looks at the old status. A record found processing
        // keeps the duration finishMeeting() gave it.
        record.status = MeetingRecord::Status::processing;
        m_store->save(record);

        std::optional<QString> failure;
        if (std::any_of(record.chunkNotes.begin(), record.chunkNotes.end(),
                        [](const ChunkNote& n) { return !n.failed; })) {
            auto merging = requestMerge(m_backend, record.chunkNotes);
            const MergeOutcome outcome = co_await merging;
            const bool quitting = !self || m_quitting;
            logRequestEnd(mergeRequest, outcome.logged, quitting);
            if (quitting)
                co_return finished;
            if (outcome.error)
                failure = outcome.error;
            else if (outcome.notes)
                record.finalNotes = outcome.notes;
            else
                failure = QStringLiteral("merge returned no notes");
        } else {
            failure = QStringLiteral("no usable audio chunks");
        }
        // No failure means the merge set finalNotes, which the check below relies on when it reads
        // them.
        record.status = failure ? MeetingRecord::Status::failed : MeetingRecord::Status::done;
        m_store->save(record);
        removeKeptAudioOnceSaved(record.id);
        if (!failure && !Text::trimmed(*record.finalNotes).isEmpty() && m_librarian) {
            LibrarianIngest librarian = m_librarian;
            auto ingesting = librarian(record);
            co_await ingesting;
            // Needed here, unlike in finishMeeting(), because the loop goes on to use members for
            // the next record.
            if (!self)
                co_return finished;
        }
        finished.append(InterruptedMeeting{record, failure});
    }
    co_return finished;
}

QString NoteTakerService::keptAudioFolder(const QUuid& id) const
{
    if (m_dependencies.audioDirectory.isEmpty())
        return QString();
    // The folder is named by the id's text, the same form sweepKeptAudio() compares with.
    return QDir(m_dependencies.audioDirectory).filePath(Uuids::toText(id));
}

void NoteTakerService::removeFolder(const QString& folder)
{
    // An empty path would name the working directory.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

void NoteTakerService::removeKeptAudioOnceSaved(const QUuid& id)
{
    const QString folder = keptAudioFolder(id);
    if (!m_store) {
        removeFolder(folder);
        return;
    }
    // A crash before the record's notes land must still find the audio they were made from.
    auto* watcher = new QFutureWatcher<bool>(this);
    // The watcher is a child of the service and goes with it. The folder then stays, and the next
    // start either uses it for an unfinished record or sweeps it away.
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, folder] {
        const QFuture<bool> saving = watcher->future();
        // A cancelled future finishes without a result, so the count is checked before result() is
        // read. Without a successful save the folder stays.
        if (saving.resultCount() > 0 && saving.result())
            removeFolder(folder);
        watcher->deleteLater();
    });
    // Set after connecting, so that the finished signal is not missed when the save is already
    // complete.
    watcher->setFuture(m_store->saved());
}

void NoteTakerService::sweepKeptAudio(const QList<MeetingRecord>& stored) const
{
    if (m_dependencies.audioDirectory.isEmpty())
        return;
    // A run killed before its meeting's record was stored left audio that belongs to nothing.
    QSet<QString> open;
    for (const MeetingRecord& record : stored)
        if (unfinished(record))
            open.insert(Uuids::toText(record.id));
    // The current meeting is spared whatever its status, since its folder may still wait for its
    // save; the starting one has no record yet.
    for (const std::optional<QUuid>& id : {m_record ? std::optional(m_record->id) : std::nullopt, m_startingID})
        if (id)
            open.insert(Uuids::toText(*id));
    const QDir audio(m_dependencies.audioDirectory);
    // Subfolders not named after an open meeting are removed, hidden ones too, so the audio
    // directory must hold no other folders.
    for (const QString& name : audio.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!open.contains(name))
            removeFolder(audio.filePath(name));
}

void NoteTakerService::discardMeeting()
{
    if (m_record && m_store)
        m_store->deleteID(m_record->id);
    if (m_record)
        removeFolder(keptAudioFolder(m_record->id));
    // A chunk request still in flight finds no matching record when it returns and drops its note.
    m_record.reset();
    m_pendingFrames.clear();
    m_state = NoteTakerState::idle();
    m_isStalled = false;
    m_isTabMismatched = false;
}

void NoteTakerService::save()
{
    // Without a store the meeting lives in memory only.
    if (m_store && m_record)
        m_store->save(*m_record);
}

NotesRequest NoteTakerService::makeChunkRequest(const AudioChunk& chunk, const QList<KeptFrame>& frames)
{
    NotesRequest request;
    request.kind = NotesRequest::Kind::chunk;
    // A chunk from 1200 to 2400 seconds counts as 20 minutes.
    request.audioMinutes = (chunk.endSeconds - chunk.startSeconds) / 60;
    request.systemPrompt = Prompts::noteTakerChunk();
    request.responseSchema = NoteTakerSchemas::chunkNotes();
    // The limit is applied again because callers may pass a list that did not come from
    // consumeFrames().
    for (qsizetype i = 0; i < frames.size() && i < maxFramesPerChunk; ++i) {
        const KeptFrame& frame = frames.at(i);
        // The label comes before its image and counts from the start of the chunk, as the audio
        // does: a frame at 1265 in a chunk starting at 1200 is labelled with 65 seconds.
        request.parts.append(NotesRequest::Part::makeText(
            QStringLiteral("Frame at ") + ChunkNotesAssembler::mmss(frame.seconds - chunk.startSeconds)));
        request.parts.append(NotesRequest::Part::image(frame.jpegData));
    }
    request.parts.append(NotesRequest::Part::audio(chunk.m4aData));
    return request;
}

NotesRequest NoteTakerService::makeMergeRequest(const QList<ChunkNote>& chunkNotes)
{
    NotesRequest request;
    request.kind = NotesRequest::Kind::merge;
    // The merge sends text only, so it uses no audio minutes.
    request.audioMinutes = 0;
    request.systemPrompt = Prompts::noteTakerMerge();
    request.responseSchema = NoteTakerSchemas::mergedNotes();
    for (const ChunkNote& note : chunkNotes) {
        // Unlike the frame labels, these times count from the start of the meeting.
        const QString range = ChunkNotesAssembler::mmss(note.startSeconds) + QStringLiteral("–") +
                              ChunkNotesAssembler::mmss(note.endSeconds);
        // A failed chunk is named with its range, so that the service is told of the gap instead
        // of seeing the notes run on.
        if (note.failed)
            request.parts.append(NotesRequest::Part::makeText(
                QStringLiteral("[chunk %1 (%2) unavailable — coverage gap]").arg(note.index + 1).arg(range)));
        else
            request.parts.append(NotesRequest::Part::makeText(
                QStringLiteral("Chunk %1 (%2):\n").arg(note.index + 1).arg(range) + note.text));
    }
    return request;
}

std::optional<QString> NoteTakerService::renderMergedNotes(const QString& answer)
{
    // An object whose "notes" is a string with visible text gives that text, trimmed. An answer
    // that is plain text is used whole, so notes sent without the JSON wrapping are not lost.
    if (const std::optional<QJsonObject> object = LLMReplies::objectOf(answer)) {
        const QJsonValue notes = object->value(QLatin1String("notes"));
        // MergePayload: an optional string; any other type does not decode.
        if (notes.isString()) {
            const QString trimmed = Text::trimmed(notes.toString());
            if (!trimmed.isEmpty())
                return trimmed;
        }
    }
    const QString trimmed = Text::trimmed(answer);
    // Both callers of requestMerge() turn this empty result into a failed meeting.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}
