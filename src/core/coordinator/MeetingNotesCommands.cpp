/*
 * Wraps the note taker's calls, copies their outcome into the coordinator state and announces it.
 * Starting a capture arms a chain of one-shot ticks, each publishing progress and scheduling the
 * next. Stopping cancels the chain, sorts the final record into completed or failed and rereads
 * the meeting list. A tick does not check whether a capture is still running, so the chain goes on
 * until stopProgressLoop is called.
 */
#include "coordinator/MeetingNotesCommands.h"

#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/LocaleFormatting.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"

namespace {

const std::chrono::milliseconds kProgressInterval{1000};

} // namespace

// A scheduler passed in is kept by reference and not owned; it must outlive this object, whose
// destructor may still cancel a tick through it.
MeetingNotesCommands::MeetingNotesCommands(CoordinatorContext& context, TargetAvailability availability,
                                           OneShotScheduler* scheduler, ExcludedTargets excludedTargets)
    : m_context(context), m_availability(std::move(availability)), m_excludedTargets(std::move(excludedTargets)),
      m_scheduler(scheduler ? *scheduler : OneShotScheduler::system())
{
}

MeetingNotesCommands::~MeetingNotesCommands()
{
    // A pending tick holds a pointer to this object and must not fire after it is gone.
    stopProgressLoop();
}

QCoro::Task<void> MeetingNotesCommands::startMeetingNotes(CaptureTarget target)
{
    auto starting = m_context.noteTaker->startCapturing(target);
    co_await starting;
    // Reached only once the capture has started; an error thrown at the await leaves the previous
    // meeting's result in place.
    m_context.state->completedMeeting.reset();
    auto refreshing = refreshNotesProgress();
    co_await refreshing;
    // Clears a loop left from an earlier start. Without this, scheduling would overwrite its
    // handle and two chains would tick side by side, one of them impossible to cancel.
    stopProgressLoop();
    startProgressLoop();
}

QCoro::Task<void> MeetingNotesCommands::stopMeetingNotes(bool discard)
{
    NoteTakerService* noteTaker = m_context.noteTaker;
    // Read before the stop, so that a stop request with nothing running does not publish an older
    // record as just completed or failed.
    const bool wasCapturing = noteTaker->isCapturing();
    m_context.state->failedMeetingReason.reset();
    auto stopping = noteTaker->stopCapturing(discard);
    co_await stopping;
    stopProgressLoop();
    // Publishes once more after the last tick, so the state shows the note taker as it is after
    // the stop.
    auto refreshing = refreshNotesProgress();
    co_await refreshing;
    if (wasCapturing && !discard) {
        const std::optional<MeetingRecord>& record = noteTaker->record();
        if (record && record->status == MeetingRecord::Status::done) {
            m_context.state->completedMeeting = *record;
            m_context.state->announce();
        } else if (record && record->status == MeetingRecord::Status::failed) {
            m_context.state->failedMeetingReason = failureText(noteTaker->state(), *record, noteTaker->lastError());
            m_context.state->announce();
        }
    }
    // Runs for a discarded meeting too, so the list follows whatever the stop did to the stored
    // records.
    auto listing = refreshMeetingsList();
    co_await listing;
}

QString MeetingNotesCommands::failureText(const NoteTakerState& state, const MeetingRecord& record,
                                          const std::optional<QString>& lastError)
{
    // The state's message is used only when the state itself is failed and the message is not
    // empty; otherwise the general phrase stands in.
    QString reason = state.kind == NoteTakerState::Kind::failed && !state.message.isEmpty()
                         ? state.message
                         : QStringLiteral("the notes could not be finished");
    // "No usable audio chunks" alone hides what went wrong: no sound at all, or the notes service refusing each one.
    if (state.message == QLatin1String("no usable audio chunks")) {
        // With no chunk notes the result reads "Meeting notes failed: no usable audio chunks —
        // nothing was heard from the meeting window". With chunk notes present, the last error is
        // appended instead, if there is one.
        if (record.chunkNotes.isEmpty())
            reason += QStringLiteral(" — nothing was heard from the meeting window");
        else if (lastError)
            reason += QStringLiteral(" — ") + *lastError;
    }
    return QStringLiteral("Meeting notes failed: ") + reason;
}

void MeetingNotesCommands::publishProgress()
{
    // The note taker's own rule: elapsed time from the record's start, never
    // negative.
    m_context.state->notesProgress = m_context.noteTaker->progress(m_context.now());
    m_context.state->notesCapturing = m_context.noteTaker->isCapturing();
    m_context.state->announce();
}

QCoro::Task<void> MeetingNotesCommands::refreshNotesProgress()
{
    publishProgress();
    co_return;
}

QCoro::Task<void> MeetingNotesCommands::refreshMeetingsList()
{
    m_context.state->meetingRecords = m_context.meetings->list();
    m_context.state->announce();
    co_return;
}

QCoro::Task<void> MeetingNotesCommands::refreshMeetingTargetAvailability()
{
    // Without a callback an empty map is published, which replaces the earlier entries instead of
    // leaving stale ones.
    m_context.state->meetingTargetAvailability = m_availability ? m_availability() : std::map<CaptureTarget, bool>();
    m_context.state->meetingTargetExcludedApps =
        m_excludedTargets ? m_excludedTargets() : std::map<CaptureTarget, QString>();
    m_context.state->announce();
    co_return;
}

void MeetingNotesCommands::dismissCompletedMeeting()
{
    m_context.state->completedMeeting.reset();
    m_context.state->announce();
}

QCoro::Task<void> MeetingNotesCommands::finishInterruptedMeetings(std::function<void(const QString&)> note)
{
    NoteTakerService* noteTaker = m_context.noteTaker;
    auto finishing = noteTaker->finishInterruptedMeetings();
    const QList<NoteTakerService::InterruptedMeeting> finished = co_await finishing;
    // Cut short by quitting: those left are finished at the next start.
    if (finished.isEmpty() || noteTaker->isQuitting())
        co_return;
    for (const NoteTakerService::InterruptedMeeting& meeting : finished) {
        const MeetingRecord& record = meeting.record;
        // A stored target that is not recognized gives nothing, and the record's application name
        // is used in its place.
        const std::optional<CaptureTarget> target = CaptureTargets::fromRawValue(record.captureTarget);
        const QString source = target ? CaptureTargets::displayName(*target) : record.appName;
        const QString started = m_context.formatting ? m_context.formatting->dateTime(record.startedAt)
                                                     : record.startedAt.toString(Qt::ISODate);
        // Both values go in with one arg call, so a percent sign followed by a digit inside a name
        // is not taken for a placeholder.
        QString text = QStringLiteral("Quillmere quit while your %1 of %2 was still being recorded or summarized. ")
                           .arg(source, started);
        if (meeting.failure)
            text += QStringLiteral("Its notes could not be finished: %1.").arg(*meeting.failure);
        else
            text += QStringLiteral("Its notes are finished now, from what was recorded until then.");
        note(text);
        // With several finished meetings the last one without a failure in the list remains as the
        // completed meeting.
        if (!meeting.failure)
            m_context.state->completedMeeting = record;
    }
    // The loop above does not announce; the announcement inside this call also makes the completed
    // meeting visible.
    auto listing = refreshMeetingsList();
    co_await listing;
}

void MeetingNotesCommands::startProgressLoop()
{
    m_progressTick = m_scheduler.schedule(kProgressInterval, [this] {
        // The handle is spent once its tick has fired, so it is dropped before the next one is
        // scheduled.
        m_progressTick.reset();
        publishProgress();
        startProgressLoop();
    });
}

void MeetingNotesCommands::stopProgressLoop()
{
    if (m_progressTick)
        m_scheduler.cancel(*m_progressTick);
    m_progressTick.reset();
}
