#include "coordinator/UnavailablePlatform.h"

#include <stdexcept>

#include "checkins/FrontmostAppProviding.h"
#include "coordinator/PermissionProviding.h"
#include "integrations/CalendarDataProviding.h"
#include "integrations/CalendarError.h"
#include "integrations/ScreenCapturing.h"
#include "meetings/AudioEncoding.h"
#include "meetings/MeetingCaptureBackend.h"
#include "memes/MemePackArchiving.h"
#include "util/Log.h"

namespace {

class NoFrontmostApp : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> frontmostApp() override { return std::nullopt; }
    // Zero means the user counts as just active, so no idle time is ever reported.
    double idleSeconds() override { return 0; }
};

// Refuses both permissions. A request completes at once with false, and opening the settings only
// writes a log line.
class NoPermissions : public PermissionProviding
{
public:
    bool screenCaptureGranted() const override { return false; }
    bool accessibilityGranted() const override { return false; }
    QCoro::Task<bool> requestScreenCapture() override { co_return false; }
    void openScreenCaptureSettings() override
    {
        Log::daror(QStringLiteral("screen capture is not available in this build"));
    }
};

class NoScreenCapture : public ScreenCapturing
{
public:
    QCoro::Task<CapturedScreenshot> captureForCurrentContext(QSet<QString>) override
    {
        // The unreachable co_return makes this function a coroutine. The exception is therefore
        // stored in the task and rethrown where the caller awaits it; without that line it would
        // leave the call itself. The calendar and stream methods below rely on the same pattern.
        throw ScreenCaptureError::permissionDenied();
        co_return CapturedScreenshot();
    }
    std::optional<FrontmostContext> frontmostContext() override { return std::nullopt; }
    QCoro::Task<CapturedScreenshot> captureForContext(QSet<QString> excludedBundleIDs, FrontmostContext) override
    {
        // Not a coroutine itself: it hands on the task of the other capture method, so both fail
        // in the same way. The requested context plays no part.
        return captureForCurrentContext(std::move(excludedBundleIDs));
    }
};

// Builds the one error that fetching and saving share, so the four operations report the same
// text.
CalendarError noCalendar()
{
    return CalendarError(QStringLiteral("no calendar is available"));
}

// Access stays at notRequested even after a request was refused, because nothing is recorded.
// Fetches throw rather than return empty lists, so a caller can tell a missing calendar from an
// empty one.
class NoCalendar : public CalendarDataProviding
{
public:
    PermissionState authorizationStatus(CalendarEntity) const override { return PermissionState::notRequested; }
    QCoro::Task<bool> requestAccess(CalendarEntity) override
    {
        Log::daror(QStringLiteral("calendar access request failed: no calendar is available"));
        co_return false;
    }
    QCoro::Task<QList<CalendarEventDTO>> fetchEvents(QDateTime, QDateTime) override
    {
        throw noCalendar();
        co_return QList<CalendarEventDTO>();
    }
    QCoro::Task<QList<ReminderDTO>> fetchIncompleteReminders() override
    {
        throw noCalendar();
        co_return QList<ReminderDTO>();
    }
    QCoro::Task<void> saveEvent(CalendarEventDTO) override
    {
        throw noCalendar();
        co_return;
    }
    QCoro::Task<void> saveReminder(ReminderDTO) override
    {
        throw noCalendar();
        co_return;
    }
};

class NoMeetingCapture : public MeetingCaptureBackend
{
public:
    bool canCaptureScreen() const override { return false; }
    QList<CapturableWindowInfo> shareableWindows() override
    {
        // An ordinary function, so this exception leaves the call directly instead of waiting in a
        // task.
        throw std::runtime_error("no display to list windows on");
    }
    QCoro::Task<void> startStream(std::uint32_t, StreamConfiguration, StreamCallbacks) override
    {
        throw std::runtime_error("meeting capture is not available");
        co_return;
    }
    // Succeeds although no stream can have started, so cleanup code may call it unconditionally.
    QCoro::Task<void> stopStream() override { co_return; }
};

// Reports failure through return values instead of exceptions: no samples from resampling, and -1
// from encoding with the output array left untouched.
class NoAudioEncoding : public AudioEncoding
{
public:
    std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer&, int) const override
    {
        return std::nullopt;
    }
    int encodeM4A(const float*, qsizetype, int, QByteArray*) const override { return -1; }
};

class NoMemePacks : public MemePackArchiving
{
public:
    void compress(const QString&, const QString&) const override { throw unavailable(); }
    void extract(const QString&, const QString&) const override { throw unavailable(); }

private:
    // Returns the error instead of throwing it, which keeps the throw visible in both methods
    // above.
    static MemePackArchiveError unavailable()
    {
        return MemePackArchiveError(QStringLiteral("zip archives are not available"));
    }
};

} // namespace

namespace UnavailablePlatform {

std::shared_ptr<FrontmostAppProviding> frontmostProvider()
{
    return std::make_shared<NoFrontmostApp>();
}

std::shared_ptr<PermissionProviding> permissions()
{
    return std::make_shared<NoPermissions>();
}

std::shared_ptr<ScreenCapturing> capturer()
{
    return std::make_shared<NoScreenCapture>();
}

std::shared_ptr<CalendarDataProviding> calendarProvider()
{
    return std::make_shared<NoCalendar>();
}

std::shared_ptr<MeetingCaptureBackend> meetingCaptureBackend()
{
    return std::make_shared<NoMeetingCapture>();
}

std::shared_ptr<const AudioEncoding> audioEncoding()
{
    return std::make_shared<NoAudioEncoding>();
}

std::shared_ptr<const MemePackArchiving> memePackArchiver()
{
    return std::make_shared<NoMemePacks>();
}

} // namespace UnavailablePlatform
