/*
 * Checks which window is chosen for a capture target and how a capture behaves from start to stop,
 * using a fake backend and a scheduler that the tests advance by hand. The fixture's callbacks
 * collect frames, audio, states and tab reports, and the tests compare those with the service's
 * own state. Frames and sound are checked straight after delivery, while state changes set off by
 * the backend are waited for. A stalled or failed capture still occupies the service, so a second
 * start has to come after a stop.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "support/FakeMeetingCaptureBackend.h"
#include "FakeMeetingScheduler.h"
#include "support/TestWait.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/MeetingCaptureService.h"
#include "meetings/MeetingWindowPicker.h"
#include "models/LiveExcludedApps.h"
#include "support/QtPrinters.h"

namespace {

// A null identity becomes an absent one rather than an empty string, which the "noIdentity" case
// depends on. The application name is the fixed "App" and the last field stays empty, so tests
// about names overwrite those fields themselves.
CapturableWindowInfo window(std::uint32_t id, const char* identity, std::optional<QString> title, double w, double h)
{
    return CapturableWindowInfo{id,
                                std::move(title),
                                QStringLiteral("App"),
                                identity ? std::optional<QString>(QString::fromLatin1(identity)) : std::nullopt,
                                w,
                                h,
                                QString()};
}

// Area decides between matching windows: 1200 by 800 is 960000 and beats 800 by 600, which is
// 480000. The two windows of 480000 tie, and the earlier in the list wins. A window 399 wide is
// refused however tall it is, while one of 400 by 300 is accepted. A title is needed for a YouTube
// tab but not for Zoom, and a YouTube title counts only in a browser.
TEST(MeetingWindowPicker, PicksTheLargestMatchingWindow)
{
    struct Case
    {
        const char* name;
        QList<CapturableWindowInfo> windows;
        CaptureTarget target;
        std::optional<std::uint32_t> picked;
    };
    const Case cases[] = {
        {"largest",
         {window(1, "zoom", "Zoom", 800, 600), window(2, "us.zoom.xos", "Zoom", 1200, 800)},
         CaptureTarget::zoomMeeting,
         2},
        {"equalAreaFirstWins",
         {window(1, "zoom", {}, 800, 600), window(2, "zoom", {}, 600, 800)},
         CaptureTarget::zoomMeeting,
         1},
        {"tooNarrow", {window(1, "zoom", "Zoom", 399, 1000)}, CaptureTarget::zoomMeeting, {}},
        {"untitledZoom", {window(1, "zoom", {}, 400, 300)}, CaptureTarget::zoomMeeting, 1},
        {"youtubeAnyCase",
         {window(1, "Google-chrome", "cats - youtube - Chrome", 1000, 700)},
         CaptureTarget::youtubeTab,
         1},
        {"browserWithoutYoutube", {window(1, "firefox", "News", 1000, 700)}, CaptureTarget::youtubeTab, {}},
        {"zoomIsNoBrowser", {window(1, "zoom", "YouTube", 1000, 700)}, CaptureTarget::youtubeTab, {}},
        {"macBundleId", {window(1, "com.google.Chrome", "YouTube", 1000, 700)}, CaptureTarget::youtubeTab, 1},
        {"noIdentity", {window(1, nullptr, "YouTube", 1000, 700)}, CaptureTarget::youtubeTab, {}},
        {"otherApp", {window(1, "Teams", "Meeting", 1000, 700)}, CaptureTarget::zoomMeeting, {}},
    };
    for (const Case& c : cases) {
        const auto picked = MeetingWindowPicker::pickWindow(c.windows, c.target);
        // Reduces the pick to its window ID, so that finding no window compares equal to a case
        // with an empty expectation.
        EXPECT_EQ(picked ? std::optional(picked->windowID) : std::nullopt, c.picked) << c.name;
    }
}

TEST(MeetingCaptureService, StreamSize)
{
    // Doubling 1000 by 600 would give 2000 by 1200. The expected width is 1568 instead, and the
    // height follows the same scale: 600 times 1.568 is 940.8, brought down to the even 940.
    EXPECT_EQ(MeetingCaptureService::streamSize(1000, 600), QSize(1568, 940));
    // Small enough to be doubled as it is, with no reduction.
    EXPECT_EQ(MeetingCaptureService::streamSize(500, 300), QSize(1000, 600));
    // A window with almost no extent still yields a usable size, two pixels each way, and not
    // zero.
    EXPECT_EQ(MeetingCaptureService::streamSize(0.4, 0), QSize(2, 2));
}

// Each test gets a new service, idle and with empty lists. The two windows from SetUp satisfy one
// target each, so a start succeeds for either target unless the test changes the backend first.
class MeetingCaptureServiceTest : public ::testing::Test
{
protected:
    // Also called by hand in the middle of a test, to bring the two standard windows back after
    // they were replaced.
    void SetUp() override
    {
        backend->windows = {window(7, "zoom", "Zoom Meeting", 1000, 600),
                            window(9, "firefox", "Talk - YouTube — Mozilla Firefox", 1280, 720)};
    }
    CapturableWindowInfo start(CaptureTarget target) { return QCoro::waitFor(starting(target)); }
    // Hands back the task without waiting for it, so that one caller can wait for the window and
    // another can look for the error. Frames are kept as their times and audio as a mere count,
    // which is what the tests compare.
    QCoro::Task<CapturableWindowInfo> starting(CaptureTarget target)
    {
        return service.start(
            target, [this](const MeetingFrame& f) { frames.append(f.seconds); },
            [this](const AudioSampleBuffer&) { ++audio; }, [this](const MeetingCaptureState& s) { states.append(s); },
            [this](bool m) { tabReports.append(m); });
    }
    // Gives the error of a refused start as a value, so a test can compare its kind and text.
    std::optional<MeetingCaptureError> startError(CaptureTarget target)
    {
        return errorOf<MeetingCaptureError>(starting(target));
    }

    std::shared_ptr<FakeMeetingCaptureBackend> backend = std::make_shared<FakeMeetingCaptureBackend>();
    FakeMeetingScheduler scheduler;
    // Has to be declared after the backend and the scheduler, because members are built in order
    // of declaration and this one is built from both.
    MeetingCaptureService service{backend, scheduler};
    QList<double> frames;
    int audio = 0;
    QList<MeetingCaptureState> states;
    QList<bool> tabReports;
};

TEST_F(MeetingCaptureServiceTest, StartsOnThePickedWindowAndTimesFramesFromTheFirstComplete)
{
    const CapturableWindowInfo info = start(CaptureTarget::zoomMeeting);
    EXPECT_EQ(info.windowID, 7u);
    EXPECT_EQ(backend->streamedWindow, 7u);
    // The picked window measures 1000 by 600, so this is the size worked out in the StreamSize
    // test.
    EXPECT_EQ(backend->lastConfiguration.width, 1568);
    EXPECT_EQ(backend->lastConfiguration.height, 940);
    EXPECT_EQ(backend->lastConfiguration.minimumFrameInterval, 0.5);
    EXPECT_EQ(backend->lastConfiguration.sampleRate, 16000);
    EXPECT_EQ(states, QList<MeetingCaptureState>{MeetingCaptureState::recording()});

    QImage image(16, 16, QImage::Format_RGB32);
    // Neither an idle frame nor one with an empty image sets the zero of the clock. The first
    // complete frame, at 41.0, becomes 0 and the one at 41.5 becomes 0.5. Had the idle frame at
    // 40.0 counted, the list would begin differently.
    backend->deliverFrame(image, 40.0, MeetingCaptureBackend::FrameStatus::idle);
    backend->deliverFrame(QImage(), 40.2);
    backend->deliverFrame(image, 41.0);
    backend->deliverFrame(image, 41.5);
    backend->deliverAudio(AudioSampleBuffer{});
    EXPECT_EQ(frames, (QList<double>{0, 0.5}));
    EXPECT_EQ(audio, 1);

    // Nothing reaches the callers once stopped, and the service can start again.
    QCoro::waitFor(service.stop());
    EXPECT_EQ(service.state(), MeetingCaptureState::idle());
    EXPECT_FALSE(backend->running());
    backend->deliverFrame(image, 42);
    EXPECT_EQ(frames.size(), 2);
    // Stopping shows in the service's state but is not sent to the state callback, so the list
    // still holds just the recording entry.
    EXPECT_EQ(states.size(), 1);
    // The stop must take down the timers the start set up, or they would go on firing for a
    // capture that is over.
    EXPECT_EQ(scheduler.activeTimers(), 0);
    start(CaptureTarget::zoomMeeting);
    EXPECT_EQ(backend->startCount, 2);
}

// Goes through the refusals in the order a caller can meet them: no permission, no window, a
// stream that will not start, and a capture already running. Each step undoes or replaces the
// backend settings of the one before.
TEST_F(MeetingCaptureServiceTest, RefusesToStartWithoutWindowPermissionOrTwice)
{
    backend->permission = false;
    EXPECT_EQ(startError(CaptureTarget::zoomMeeting), MeetingCaptureError::permissionDenied());
    EXPECT_FALSE(MeetingCaptureError::permissionDenied().description().contains("System Settings"));
    // Without permission the result is an empty map, not a map that says false for each target. A
    // caller can thus tell "not known" from "not found".
    EXPECT_TRUE(MeetingCaptureService::targetAvailability(*backend).empty());
    backend->permission = true;

    const auto availability = MeetingCaptureService::targetAvailability(*backend);
    EXPECT_EQ(availability,
              (std::map<CaptureTarget, bool>{{CaptureTarget::zoomMeeting, true}, {CaptureTarget::youtubeTab, true}}));

    // A browser window without a YouTube title serves neither target, so this one list is enough
    // for both not-found messages.
    backend->windows = {window(1, "firefox", "News", 1000, 700)};
    const auto notFound = startError(CaptureTarget::youtubeTab);
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->description(), "YouTube tab not found — open a YouTube video in its own window");
    EXPECT_EQ(startError(CaptureTarget::zoomMeeting)->description(), "Zoom meeting window not found");

    backend->startError = "no stream";
    // The windows must be back before this start. With the News window still in place, the refusal
    // would be about a missing window and the stream error would not be reached.
    SetUp();
    EXPECT_TRUE(errorOf<std::runtime_error>(starting(CaptureTarget::zoomMeeting)));
    // A start that fails in the backend leaves the service idle and reports no state; the caller
    // learns of it from the exception alone.
    EXPECT_EQ(service.state(), MeetingCaptureState::idle());
    EXPECT_TRUE(states.isEmpty());
    backend->startError.reset();

    start(CaptureTarget::zoomMeeting);
    const auto running = MeetingCaptureError::streamFailed("capture already running");
    EXPECT_EQ(running.description(), "Meeting capture failed: capture already running");
    EXPECT_EQ(startError(CaptureTarget::zoomMeeting), running);
    // Being stalled, or failed further down, does not free the service. A new start is refused in
    // the same words until stop is called.
    scheduler.advance(12); // stalled
    EXPECT_EQ(startError(CaptureTarget::zoomMeeting), running);
    backend->fail("gone");
    waitUntil([&] { return service.state().kind == MeetingCaptureState::Kind::failed; });
    EXPECT_EQ(startError(CaptureTarget::zoomMeeting), running);
    // The backend was asked twice: once for the stream that failed to start and once for the one
    // that ran. The refusals did not get that far.
    EXPECT_EQ(backend->startCount, 2);
}

// An excluded application's window is never recorded, whichever of its names the list holds: the start refuses
// before any stream, naming the application, and a target another application can serve uses that one instead.
TEST_F(MeetingCaptureServiceTest, NeverRecordsAnExcludedApplicationsWindow)
{
    // The three windows carry their names in different places. Chrome's instance name is in
    // reverse-DNS form, so "chrome" can match its last part, and the Zoom window is matched
    // through an instance name that differs from its identity. The browsers also get their own
    // application names because the refusal quotes them, while Zoom is called "Zoom" although its
    // window says "App".
    CapturableWindowInfo sandboxedChrome = window(11, "Google-chrome", "Talk - YouTube", 1000, 600);
    sandboxedChrome.appName = QStringLiteral("Google-chrome");
    sandboxedChrome.instanceName = QStringLiteral("com.google.Chrome");
    CapturableWindowInfo firefox = window(9, "firefox", "Talk - YouTube — Mozilla Firefox", 1280, 720);
    firefox.appName = QStringLiteral("firefox");
    CapturableWindowInfo zoomByInstance = window(7, "zoom", "Zoom Meeting", 1000, 600);
    zoomByInstance.instanceName = QStringLiteral("zoomworkplace");
    const struct
    {
        const char* name;
        QList<CapturableWindowInfo> windows;
        QSet<QString> excluded;
        CaptureTarget target;
        std::optional<QString> refusedFor; // else the window recorded
        std::uint32_t recorded = 0;
    } cases[] = {
        {"zoom, letter case aside",
         {window(7, "zoom", "Zoom Meeting", 1000, 600)},
         {"Zoom"},
         CaptureTarget::zoomMeeting,
         "Zoom"},
        {"zoom by its instance name", {zoomByInstance}, {"ZoomWorkplace"}, CaptureTarget::zoomMeeting, "Zoom"},
        {"the only browser showing YouTube", {firefox}, {"firefox"}, CaptureTarget::youtubeTab, "firefox"},
        {"a browser by the last part of its reverse-DNS name",
         {sandboxedChrome},
         {"chrome"},
         CaptureTarget::youtubeTab,
         "Google-chrome"},
        {"another browser serves", {firefox, sandboxedChrome}, {"firefox"}, CaptureTarget::youtubeTab, {}, 11},
        {"a similar name is recorded",
         {window(7, "zoom", "Zoom Meeting", 1000, 600)},
         {"zoom-notes"},
         CaptureTarget::zoomMeeting,
         {},
         7},
    };
    // Service and backend are shared by all cases, so each round replaces the windows and the
    // excluded list and sets the start count back to zero. Without that, an earlier list could
    // refuse a later case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend->windows = c.windows;
        backend->startCount = 0;
        service.setExcludedIdentities(c.excluded);
        const std::map<CaptureTarget, QString> excludedTargets =
            MeetingCaptureService::excludedTargets(*backend, c.excluded);
        if (c.refusedFor) {
            const std::optional<MeetingCaptureError> error = startError(c.target);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), MeetingCaptureError::Kind::excludedApp);
            EXPECT_EQ(error->description(),
                      *c.refusedFor + QStringLiteral(" is on your excluded apps list, so Quillmere never records it."));
            EXPECT_EQ(backend->startCount, 0);
            EXPECT_EQ(service.state(), MeetingCaptureState::idle());
            EXPECT_EQ(excludedTargets, (std::map<CaptureTarget, QString>{{c.target, *c.refusedFor}}));
            // Still found: the source can be chosen, and says why it is not recorded.
            EXPECT_TRUE(MeetingCaptureService::targetAvailability(*backend).at(c.target));
        } else {
            // With both browsers present, Firefox has the larger area, 1280 by 720 against 1000 by
            // 600, and would win. Getting window 11 therefore shows that excluded windows drop out
            // before sizes are compared.
            EXPECT_EQ(start(c.target).windowID, c.recorded);
            EXPECT_TRUE(excludedTargets.empty());
            // Frees the service for the next case, whose start would otherwise be refused as
            // already running.
            QCoro::waitFor(service.stop());
        }
    }
}

// The excluded list changes while a window is recorded: the stream reads the list of the moment, and once the
// recorded application is on it nothing more of its window goes out, sound included, even after it comes off again.
TEST_F(MeetingCaptureServiceTest, FollowsTheExcludedListWhileRecording)
{
    // The test keeps its own hold on the list it gives the service, so later changes reach a
    // capture already under way.
    auto excluded = std::make_shared<LiveExcludedApps>();
    service.setExcludedApps(excluded);
    start(CaptureTarget::zoomMeeting);
    const QImage image(16, 16, QImage::Format_RGB32);

    // Another application excluded: the backend's frames black it out from the next frame on.
    excluded->set({QStringLiteral("diary")});
    // The configuration was handed over at the start, before "diary" was added. Seeing the name
    // here shows that it carries the live list and not a copy.
    EXPECT_EQ(backend->lastConfiguration.excludedApps->identities(), QSet<QString>{QStringLiteral("diary")});
    backend->deliverFrame(image, 1);
    backend->deliverAudio(AudioSampleBuffer{});
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(audio, 1);

    // The recorded application itself, in another letter case.
    excluded->set({QStringLiteral("diary"), QStringLiteral("Zoom")});
    // Delivered before the failed state has been waited for: frames and sound have to be cut off
    // at once, not when the state change arrives.
    backend->deliverFrame(image, 2);
    backend->deliverAudio(AudioSampleBuffer{});
    const MeetingCaptureState stopped = MeetingCaptureState::failed(
        QStringLiteral("Zoom is now on your excluded apps list, so Quillmere stopped recording it."));
    ASSERT_TRUE(waitUntil([&] { return service.state() == stopped; }));
    // Emptying the list does not resume the recording. The counts stay at one and no further state
    // is reported.
    excluded->set({});
    backend->deliverFrame(image, 3);
    backend->deliverAudio(AudioSampleBuffer{});
    EXPECT_EQ(frames.size(), 1);
    EXPECT_EQ(audio, 1);
    EXPECT_EQ(states, (QList<MeetingCaptureState>{MeetingCaptureState::recording(), stopped}));

    // A recording started anew follows the list as it stands.
    QCoro::waitFor(service.stop());
    excluded->set({QStringLiteral("zoom")});
    const std::optional<MeetingCaptureError> refused = startError(CaptureTarget::zoomMeeting);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), MeetingCaptureError::Kind::excludedApp);
}

// The expected states run recording, stalled, recording, stalled, recording. The counts along the
// way show that each change is reported once, however many checks pass in between.
TEST_F(MeetingCaptureServiceTest, WatchdogReportsStallsAndFramesRecover)
{
    start(CaptureTarget::zoomMeeting);
    // No complete frame yet: stalled at the first check, two seconds in.
    scheduler.advance(2);
    EXPECT_EQ(states.last(), MeetingCaptureState::stalled());
    QImage image(16, 16, QImage::Format_RGB32);
    backend->deliverFrame(image, 0);
    // The recovery is not in place as soon as the frame is delivered, so it is waited for; the
    // stalls above and below can be checked straight after advancing the scheduler.
    waitUntil([&] { return service.state() == MeetingCaptureState::recording(); });
    EXPECT_EQ(states.size(), 3);

    scheduler.advance(10); // exactly 10 s without a frame is not yet a stall
    EXPECT_EQ(service.state(), MeetingCaptureState::recording());
    // Now twelve seconds have passed since the last frame, which is over the limit of ten.
    scheduler.advance(2);
    EXPECT_EQ(service.state(), MeetingCaptureState::stalled());
    scheduler.advance(20);
    EXPECT_EQ(states.size(), 4); // reported once
    backend->deliverFrame(image, 30);
    waitUntil([&] { return states.size() == 5; });
    EXPECT_EQ(states.last(), MeetingCaptureState::recording());
}

TEST_F(MeetingCaptureServiceTest, StreamErrorsAreReportedOnce)
{
    start(CaptureTarget::zoomMeeting);
    backend->fail("The stream stopped");
    backend->fail("The stream stopped");
    waitUntil([&] { return states.size() >= 2; });
    // Gives a second report, if one were queued, the chance to arrive before the list is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(states, (QList<MeetingCaptureState>{MeetingCaptureState::recording(),
                                                  MeetingCaptureState::failed("The stream stopped")}));
    // The watchdog does nothing while failed, and a frame does not revive it.
    scheduler.advance(30);
    backend->deliverFrame(QImage(8, 8, QImage::Format_RGB32), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(states.size(), 2);
}

// A report of true means the recorded window no longer shows YouTube, and false that it does
// again. A matching title at the start is not reported.
TEST_F(MeetingCaptureServiceTest, TabWatchReportsChangesOnly)
{
    start(CaptureTarget::youtubeTab);
    EXPECT_EQ(backend->streamedWindow, 9u);
    QImage image(16, 16, QImage::Format_RGB32);
    // Delivers a frame and then moves two seconds on, fifteen times, which makes thirty seconds a
    // call. The steady frames keep the watchdog from calling a stall, and the time is long enough
    // for the title to be looked at again.
    auto keepFrames = [&] {
        for (int i = 0; i < 15; ++i) {
            backend->deliverFrame(image, i);
            scheduler.advance(2);
        }
    };
    keepFrames();
    EXPECT_TRUE(tabReports.isEmpty());
    backend->setTitle(9, "Inbox — Mozilla Firefox");
    keepFrames();
    EXPECT_EQ(tabReports, QList<bool>{true});
    EXPECT_TRUE(service.isTabMismatched());
    keepFrames();
    EXPECT_EQ(tabReports, QList<bool>{true});
    backend->setTitle(9, "Next talk - YOUTUBE");
    keepFrames();
    EXPECT_EQ(tabReports, (QList<bool>{true, false}));
    // When the windows cannot be listed, the tab counts as mismatched, just as if the title had
    // changed.
    backend->listError = "X server gone";
    keepFrames();
    EXPECT_EQ(tabReports, (QList<bool>{true, false, true}));
}

// The stop before any start must not reach the backend. Afterwards the window list is emptied
// under a Zoom capture: a tab watch would report that as a mismatch within the hundred seconds.
TEST_F(MeetingCaptureServiceTest, ZoomHasNoTabWatchAndStopWithoutStartIsQuiet)
{
    QCoro::waitFor(service.stop());
    EXPECT_EQ(service.state(), MeetingCaptureState::idle());
    EXPECT_EQ(backend->stopCount, 0);
    start(CaptureTarget::zoomMeeting);
    backend->windows.clear();
    scheduler.advance(100);
    EXPECT_TRUE(tabReports.isEmpty());
}

} // namespace
