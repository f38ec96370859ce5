#include "meetings/NoteTakerService.h"

#include <QJsonObject>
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
#include "util/Clock.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Uuids.h"

struct NoteTakerService::CaptureContext
{
    std::unique_ptr<MeetingCaptureService> capture;
    std::shared_ptr<AudioChunker> chunker;
    std::shared_ptr<MeetingEventStream> stream;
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

bool unfinished(const MeetingRecord& record)
{
    return record.status == MeetingRecord::Status::recording || record.status == MeetingRecord::Status::processing;
}

// Resets a flag when a coroutine leaves its scope, however it leaves.
class FlagGuard
{
public:
    FlagGuard(QPointer<NoteTakerService> owner, bool& flag) : m_owner(std::move(owner)), m_flag(flag) { m_flag = true; }
    ~FlagGuard()
    {
        if (m_owner)
            m_flag = false;
    }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    QPointer<NoteTakerService> m_owner;
    bool& m_flag;
};

} // namespace

NoteTakerService::NoteTakerService(std::shared_ptr<NotesBackend> backend, MeetingNotesStore* store,
                                   LibrarianIngest librarian, Dependencies dependencies)
    : m_backend(std::move(backend)), m_store(store), m_librarian(std::move(librarian)),
      m_dependencies(std::move(dependencies)), m_clock(m_dependencies.clock ? *m_dependencies.clock : Clock::system()),
      m_scheduler(m_dependencies.scheduler ? *m_dependencies.scheduler : MeetingScheduler::system())
{
    // A meeting still recording or processing in the store belongs to a run that ended before finishing it; nothing
    // can resume it, so it is failed rather than left looking alive.
    if (!m_store)
        return;
    const QList<MeetingRecord> stored = m_store->records();
    for (MeetingRecord record : stored) {
        if (!unfinished(record))
            continue;
        Log::daror(QStringLiteral("note-taker: meeting %1 was not finished before the program ended; marked failed")
                       .arg(Uuids::toText(record.id)));
        record.status = MeetingRecord::Status::failed;
        m_store->save(record);
    }
}

NoteTakerService::NoteTakerService(const NotesBackendConfig& config, MeetingNotesStore* store,
                                   LibrarianIngest librarian, QNetworkAccessManager* session, Dependencies dependencies)
    : NoteTakerService(std::make_shared<NotesHTTPClient>(config, session, 300), store, std::move(librarian),
                       std::move(dependencies))
{
}

NoteTakerService::~NoteTakerService()
{
    // Quitting ends the meeting where it stands: its stored record must not stay "recording" or "processing".
    if (m_record && unfinished(*m_record)) {
        m_record->status = MeetingRecord::Status::failed;
        save();
    }
    // The consumer holds the stream and ends quietly once it sees this service gone.
    if (m_context)
        m_context->stream->finish();
}

NoteTakerProgress NoteTakerService::progress(const QDateTime& now) const
{
    double elapsed = 0;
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
    FlagGuard starting(self, m_starting);

    std::unique_ptr<MeetingCaptureService> capture = m_dependencies.captureFactory();
    auto sampler = std::make_shared<FrameSampler>(m_dependencies.framePolicy);
    auto stream = std::make_shared<MeetingEventStream>();
    auto chunker = std::make_shared<AudioChunker>(
        m_dependencies.planner, [stream](AudioChunk chunk) { stream->push(std::move(chunk)); },
        m_dependencies.audioEncoding);

    auto onFrame = [sampler, stream](const MeetingFrame& frame) {
        if (std::optional<KeptFrame> kept = sampler->process(frame.image, frame.seconds))
            stream->push(std::move(*kept));
    };
    auto onAudio = [chunker](const AudioSampleBuffer& buffer) { chunker->append(buffer); };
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
    auto starting_ = service->start(target, onFrame, onAudio, onState, onTab);
    const CapturableWindowInfo window = co_await starting_;
    if (!self)
        throw MeetingCaptureError::streamFailed(QStringLiteral("capture ended while starting"));

    beginMeeting(window.appName, window.title, m_clock.now(), CaptureTargets::rawValue(target));

    m_context = std::make_unique<CaptureContext>();
    m_context->capture = std::move(capture);
    m_context->chunker = chunker;
    m_context->stream = stream;
    m_context->consumer = consume(stream);

    m_maxDurationTimer = m_scheduler.makeTimer();
    m_maxDurationTimer->start(maxRecordingSeconds, false, [self] {
        Log::daror(QStringLiteral("note-taker: hard 3h recording cap reached — finishing"));
        if (self)
            self->stopCapturing(false);
    });
    const MeetingRecord started = *m_record;
    co_return started;
}

QCoro::Task<void> NoteTakerService::stopCapturing(bool discard)
{
    if (!m_context)
        co_return;
    QPointer<NoteTakerService> self(this);
    FlagGuard stopping(self, m_stopping);
    std::unique_ptr<CaptureContext> context = std::move(m_context);
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (m_maxDurationTimer)
        m_maxDurationTimer->stop();

    auto stoppingCapture = context->capture->stop();
    co_await stoppingCapture;
    if (!self)
        co_return;
    if (!discard) {
        // Encoding the last window takes a while; keep it off the main thread.
        std::shared_ptr<AudioChunker> chunker = context->chunker;
        auto flushing = QtConcurrent::run([chunker] { chunker->finish(); });
        co_await flushing;
        if (!self)
            co_return;
    }
    context->stream->finish();
    QCoro::Task<void> consumer = std::move(context->consumer);
    co_await consumer;
    if (!self)
        co_return;
    if (discard) {
        discardMeeting();
    } else {
        auto finishing = finishMeeting(std::nullopt, m_clock.now());
        co_await finishing;
    }
}

QCoro::Task<void> NoteTakerService::consume(std::shared_ptr<MeetingEventStream> stream)
{
    QPointer<NoteTakerService> self(this);
    for (;;) {
        auto reading = stream->next();
        std::optional<MeetingEventStream::Event> event = co_await reading;
        if (!event || !self)
            co_return;
        if (const KeptFrame* frame = std::get_if<KeptFrame>(&*event)) {
            self->addFrame(*frame);
        } else {
            auto processing = self->processChunk(std::get<AudioChunk>(std::move(*event)));
            co_await processing;
        }
    }
}

void NoteTakerService::beginMeeting(const QString& appName, const std::optional<QString>& windowTitle,
                                    const QDateTime& startedAt, const QString& captureTarget)
{
    m_record = MeetingRecord(Uuids::make(), appName, windowTitle, startedAt, 0, MeetingRecord::Status::recording, {},
                             std::nullopt, captureTarget);
    save();
    m_state = NoteTakerState::recording();
    m_knownChunkTotal = 0;
    m_pendingFrames.clear();
    m_isStalled = false;
    m_isTabMismatched = false;
    m_lastError.reset();
    m_budgetExhausted = false;
}

void NoteTakerService::addFrame(const KeptFrame& frame)
{
    if (m_record)
        m_pendingFrames.append(frame);
}

QList<KeptFrame> NoteTakerService::consumeFrames(double start, double end)
{
    QList<KeptFrame> given;
    QList<KeptFrame> remaining;
    for (KeptFrame& frame : m_pendingFrames) {
        if (frame.seconds >= end)
            remaining.append(std::move(frame));
        else if (frame.seconds >= start && given.size() < maxFramesPerChunk)
            given.append(std::move(frame));
    }
    m_pendingFrames = std::move(remaining);
    return given;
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
    QPointer<NoteTakerService> self(this);
    const QUuid meetingID = m_record->id;
    m_knownChunkTotal = std::max<int>(m_knownChunkTotal, int(chunk.index + 1));
    m_state = NoteTakerState::processing(int(chunk.index + 1), m_knownChunkTotal);
    const QList<KeptFrame> frames = consumeFrames(chunk.startSeconds, chunk.endSeconds);

    ChunkNote note{chunk.index, chunk.startSeconds, chunk.endSeconds, QString(), true};
    if (!chunk.m4aData.isEmpty() && !m_budgetExhausted) {
        std::shared_ptr<NotesBackend> backend = m_backend;
        std::optional<QString> errorText;
        bool budget = false;
        try {
            auto answering = backend->complete(makeChunkRequest(chunk, frames));
            const NotesResponse response = co_await answering;
            note.text = ChunkNotesAssembler::render(response.text, chunk.startSeconds);
            note.failed = false;
        } catch (const std::exception& e) {
            Log::daror(QStringLiteral("note-taker: chunk %1 failed: %2").arg(chunk.index).arg(debugText(e)));
            errorText = QString::fromStdString(e.what());
            const auto* notes = dynamic_cast<const NoteTakerError*>(&e);
            budget = notes && notes->kind() == NoteTakerError::Kind::audioBudgetExceeded;
        }
        if (!self)
            co_return;
        if (errorText)
            m_lastError = errorText;
        if (budget)
            m_budgetExhausted = true;
    }
    // The meeting this chunk belongs to may have been thrown away meanwhile.
    if (!m_record || m_record->id != meetingID)
        co_return;
    m_record->chunkNotes.append(note);
    save();
    m_state = NoteTakerState::recording();
}

QCoro::Task<std::optional<MeetingRecord>> NoteTakerService::finishMeeting(std::optional<qint64> durationSeconds,
                                                                          QDateTime now)
{
    if (!m_record || (m_record->status != MeetingRecord::Status::recording &&
                      m_record->status != MeetingRecord::Status::processing)) {
        const std::optional<MeetingRecord> unchanged = m_record;
        co_return unchanged;
    }
    QPointer<NoteTakerService> self(this);
    // The finishing steps work on the record as it stands now and store it back at the end.
    MeetingRecord record = *m_record;
    const qint64 duration = durationSeconds ? *durationSeconds : record.startedAt.secsTo(now);
    record.durationSeconds = std::max<qint64>(0, duration);
    record.status = MeetingRecord::Status::processing;
    m_record = record;
    save();

    const bool usable =
        std::any_of(record.chunkNotes.begin(), record.chunkNotes.end(), [](const ChunkNote& n) { return !n.failed; });
    if (usable) {
        const int n = int(record.chunkNotes.size());
        m_state = NoteTakerState::processing(n, n);
        std::shared_ptr<NotesBackend> backend = m_backend;
        std::optional<QString> finalNotes;
        std::optional<QString> errorText;
        try {
            auto merging = backend->complete(makeMergeRequest(record.chunkNotes));
            const NotesResponse response = co_await merging;
            finalNotes = renderMergedNotes(response.text);
        } catch (const std::exception& e) {
            Log::daror(QStringLiteral("note-taker: merge failed: ") + debugText(e));
            errorText = QString::fromStdString(e.what());
        }
        if (!self)
            co_return std::nullopt;
        if (errorText) {
            m_lastError = errorText;
            record.status = MeetingRecord::Status::failed;
            m_state = NoteTakerState::failed(*errorText);
        } else if (finalNotes) {
            record.finalNotes = finalNotes;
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
    if (record.status == MeetingRecord::Status::done)
        m_state = NoteTakerState::done();
    m_isStalled = false;
    m_isTabMismatched = false;

    if (record.finalNotes && !Text::trimmed(*record.finalNotes).isEmpty() && m_librarian) {
        LibrarianIngest librarian = m_librarian;
        auto ingesting = librarian(record);
        co_await ingesting;
    }
    co_return record;
}

void NoteTakerService::discardMeeting()
{
    if (m_record && m_store)
        m_store->deleteID(m_record->id);
    m_record.reset();
    m_pendingFrames.clear();
    m_state = NoteTakerState::idle();
    m_isStalled = false;
    m_isTabMismatched = false;
}

void NoteTakerService::save()
{
    if (m_store && m_record)
        m_store->save(*m_record);
}

NotesRequest NoteTakerService::makeChunkRequest(const AudioChunk& chunk, const QList<KeptFrame>& frames)
{
    NotesRequest request;
    request.kind = NotesRequest::Kind::chunk;
    request.audioMinutes = (chunk.endSeconds - chunk.startSeconds) / 60;
    request.systemPrompt = Prompts::noteTakerChunk();
    request.responseSchema = NoteTakerSchemas::chunkNotes();
    for (qsizetype i = 0; i < frames.size() && i < maxFramesPerChunk; ++i) {
        const KeptFrame& frame = frames.at(i);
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
    request.audioMinutes = 0;
    request.systemPrompt = Prompts::noteTakerMerge();
    request.responseSchema = NoteTakerSchemas::mergedNotes();
    for (const ChunkNote& note : chunkNotes) {
        const QString range = ChunkNotesAssembler::mmss(note.startSeconds) + QStringLiteral("–") +
                              ChunkNotesAssembler::mmss(note.endSeconds);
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
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}
