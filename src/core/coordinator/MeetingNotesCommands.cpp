#include "coordinator/MeetingNotesCommands.h"

#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "meetings/MeetingNotesStore.h"
#include "meetings/NoteTakerService.h"

namespace {

const std::chrono::milliseconds kProgressInterval{1000};

} // namespace

MeetingNotesCommands::MeetingNotesCommands(CoordinatorContext& context, TargetAvailability availability,
                                           OneShotScheduler* scheduler)
    : m_context(context), m_availability(std::move(availability)),
      m_scheduler(scheduler ? *scheduler : OneShotScheduler::system())
{
}

MeetingNotesCommands::~MeetingNotesCommands()
{
    stopProgressLoop();
}

QCoro::Task<void> MeetingNotesCommands::startMeetingNotes(CaptureTarget target)
{
    auto starting = m_context.noteTaker->startCapturing(target);
    co_await starting;
    m_context.state->completedMeeting.reset();
    auto refreshing = refreshNotesProgress();
    co_await refreshing;
    stopProgressLoop();
    startProgressLoop();
}

QCoro::Task<void> MeetingNotesCommands::stopMeetingNotes(bool discard)
{
    NoteTakerService* noteTaker = m_context.noteTaker;
    const bool wasCapturing = noteTaker->isCapturing();
    auto stopping = noteTaker->stopCapturing(discard);
    co_await stopping;
    stopProgressLoop();
    auto refreshing = refreshNotesProgress();
    co_await refreshing;
    if (wasCapturing && !discard) {
        const std::optional<MeetingRecord>& record = noteTaker->record();
        if (record && record->status == MeetingRecord::Status::done) {
            m_context.state->completedMeeting = *record;
            m_context.state->announce();
        }
    }
    auto listing = refreshMeetingsList();
    co_await listing;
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
    m_context.state->meetingTargetAvailability = m_availability ? m_availability() : std::map<CaptureTarget, bool>();
    m_context.state->announce();
    co_return;
}

void MeetingNotesCommands::dismissCompletedMeeting()
{
    m_context.state->completedMeeting.reset();
    m_context.state->announce();
}

void MeetingNotesCommands::startProgressLoop()
{
    m_progressTick = m_scheduler.schedule(kProgressInterval, [this] {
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
