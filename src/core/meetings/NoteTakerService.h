#pragma once

#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "meetings/AudioChunk.h"
#include "meetings/CaptureTarget.h"
#include "meetings/ChunkPlanner.h"
#include "meetings/FrameSamplingPolicy.h"
#include "meetings/KeptFrame.h"
#include "meetings/MeetingRecord.h"
#include "meetings/MeetingScheduler.h"
#include "meetings/NoteTakerState.h"
#include "meetings/NotesBackend.h"
#include "meetings/NotesBackendConfig.h"

class AudioChunker;
class AudioEncoding;
class MeetingCaptureService;
class MeetingEventStream;
class MeetingNotesStore;
class Clock;

// Records one meeting at a time and turns it into notes: frames through the sampler and audio through the chunker
// into one event stream; each chunk with its frames goes to the notes service and its notes are saved at once; at
// stop the rest is flushed, the chunk notes are merged and a finished meeting goes to the librarian. Lives on the
// main thread; a meeting stops by itself after three hours.
class NoteTakerService : public QObject
{
    Q_OBJECT

public:
    static constexpr double maxRecordingSeconds = 10800;
    static constexpr int maxFramesPerChunk = 20;

    // Hands a finished meeting to the librarian; installed by the coordinator.
    using LibrarianIngest = std::function<QCoro::Task<void>(MeetingRecord)>;
    // A fresh capture service for every recording.
    using CaptureFactory = std::function<std::unique_ptr<MeetingCaptureService>()>;

    // The payload of a merge answer.
    struct MergePayload
    {
        std::optional<QString> notes;
    };

    struct Dependencies
    {
        CaptureFactory captureFactory;
        const Clock* clock = nullptr;
        MeetingScheduler* scheduler = nullptr;
        // Converts and encodes the captured audio; absent: no audio is kept.
        std::shared_ptr<const AudioEncoding> audioEncoding;
        // The chunk lengths and the frame policy of each meeting.
        ChunkPlanner planner = ChunkPlanner(1200, 30, 60);
        FrameSamplingPolicy framePolicy = FrameSamplingPolicy(3, 10, 10, 40, 3600, 1.5, 8);
        // Where a meeting's audio is kept as it is recorded, until its notes are finished: a quit or a crash leaves
        // it there for the next start. Empty: it is held in memory only.
        QString audioDirectory;
    };

    // A meeting an earlier run left open, as the next start finished it; `failure` says why it has no notes.
    struct InterruptedMeeting
    {
        MeetingRecord record;
        std::optional<QString> failure;
    };

    NoteTakerService(std::shared_ptr<NotesBackend> backend, MeetingNotesStore* store, LibrarianIngest librarian,
                     Dependencies dependencies);
    // The same over the notes service at `config`, through `session`, with a 300-second time-out.
    NoteTakerService(const NotesBackendConfig& config, MeetingNotesStore* store, LibrarianIngest librarian,
                     QNetworkAccessManager* session, Dependencies dependencies);
    ~NoteTakerService() override;

    // Throws MeetingCaptureError (or the capture backend's error); nothing changes then. A start while a meeting is
    // captured returns its record; a start while one is starting or being stopped fails with "capture already
    // running".
    QCoro::Task<MeetingRecord> startCapturing(CaptureTarget target);
    // Returns once the remaining chunk requests, the merge and the librarian have finished.
    QCoro::Task<void> stopCapturing(bool discard);

    // The program quits. A meeting still open keeps its captured audio on disk and its record its status, for
    // finishInterruptedMeetings() at the next start; what is still in flight is abandoned and never stored as
    // failed. Also run by the destructor.
    void quit();
    // Finishes, as a stop would, every stored meeting that an earlier run left recording or processing (after a quit
    // or a crash): its kept audio goes to the notes service, then the merge; kept audio that belongs to no such
    // meeting is removed. Does not touch the running meeting or the state. Returns the meetings it finished.
    QCoro::Task<QList<InterruptedMeeting>> finishInterruptedMeetings();

    bool isCapturing() const { return m_context != nullptr; }
    bool isQuitting() const { return m_quitting; }
    NoteTakerProgress progress(const QDateTime& now) const;
    const std::optional<MeetingRecord>& record() const { return m_record; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    NoteTakerState state() const { return m_state; }

    // The pipeline's steps; they may also be called on their own.
    void beginMeeting(const QString& appName, const std::optional<QString>& windowTitle, const QDateTime& startedAt,
                      const QString& captureTarget);
    void addFrame(const KeptFrame& frame);
    QCoro::Task<void> processChunk(AudioChunk chunk);
    QCoro::Task<std::optional<MeetingRecord>> finishMeeting(std::optional<qint64> durationSeconds, QDateTime now);
    void discardMeeting();

    static NotesRequest makeChunkRequest(const AudioChunk& chunk, const QList<KeptFrame>& frames);
    static NotesRequest makeMergeRequest(const QList<ChunkNote>& chunkNotes);
    static std::optional<QString> renderMergedNotes(const QString& answer);

private:
    struct CaptureContext;
    struct ChunkOutcome
    {
        ChunkNote note;
        std::optional<QString> error;
        bool budgetExceeded = false;
        // The failure as the log shows it.
        std::optional<QString> logged;
    };
    struct MergeOutcome
    {
        std::optional<QString> notes;
        std::optional<QString> error;
        std::optional<QString> logged;
    };

    // One chunk request (none without audio or once the budget is used up) and its note; never throws.
    static QCoro::Task<ChunkOutcome> requestChunkNote(std::shared_ptr<NotesBackend> backend, AudioChunk chunk,
                                                      QList<KeptFrame> frames, bool budgetExhausted);
    static QCoro::Task<MergeOutcome> requestMerge(std::shared_ptr<NotesBackend> backend, QList<ChunkNote> chunkNotes);
    // Where the audio of a meeting waits on disk until its notes are finished; empty when it is not kept.
    QString keptAudioFolder(const QUuid& id) const;
    static void removeFolder(const QString& folder);
    void removeKeptAudioOnceSaved(const QUuid& id);
    // Removes the kept audio of meetings that are neither unfinished in `stored` nor being recorded.
    void sweepKeptAudio(const QList<MeetingRecord>& stored) const;

    void beginMeeting(const QUuid& id, const QString& appName, const std::optional<QString>& windowTitle,
                      const QDateTime& startedAt, const QString& captureTarget);
    QList<KeptFrame> consumeFrames(double start, double end);
    QCoro::Task<void> consume(std::shared_ptr<MeetingEventStream> stream, std::shared_ptr<AudioChunker> chunker);
    void save();

    std::shared_ptr<NotesBackend> m_backend;
    MeetingNotesStore* m_store;
    LibrarianIngest m_librarian;
    Dependencies m_dependencies;
    const Clock& m_clock;
    MeetingScheduler& m_scheduler;

    std::optional<MeetingRecord> m_record;
    NoteTakerState m_state;
    bool m_isStalled = false;
    bool m_isTabMismatched = false;
    int m_knownChunkTotal = 0;
    std::optional<QString> m_lastError;
    bool m_budgetExhausted = false;
    QList<KeptFrame> m_pendingFrames;
    std::unique_ptr<CaptureContext> m_context;
    std::unique_ptr<MeetingTimer> m_maxDurationTimer;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_quitting = false;
    // While a stop runs: its capture, its stop time and whether it discards.
    std::unique_ptr<CaptureContext> m_stoppingContext;
    std::optional<QDateTime> m_stoppedAt;
    bool m_discarding = false;
    // The id of the meeting being started, whose audio may already be on disk.
    std::optional<QUuid> m_startingID;
};
