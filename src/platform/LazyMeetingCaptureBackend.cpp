/*
 * Serves window questions from an X11 connection of its own and hands streams to a backend made on
 * demand. The two halves share no state: m_displayLock covers the connection alone.
 */
#include "platform/LazyMeetingCaptureBackend.h"

#include <stdexcept>

#include "coordinator/UnavailablePlatform.h"
#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"
#include "platform/X11Display.h"
#include "platform/X11MeetingWindows.h"

LazyMeetingCaptureBackend::LazyMeetingCaptureBackend() = default;

LazyMeetingCaptureBackend::~LazyMeetingCaptureBackend() = default;

// Call with m_displayLock held. A failed open leaves m_display null, so the next call tries again;
// an opened display is kept.
X11Display* LazyMeetingCaptureBackend::display() const
{
    if (!m_display)
        m_display = X11Display::open();
    return m_display.get();
}

std::shared_ptr<MeetingCaptureBackend> LazyMeetingCaptureBackend::loaded()
{
    if (!m_loaded) {
        auto create = reinterpret_cast<decltype(&quillmere_create_meeting_capture_backend)>(
            PlatformModule::resolve(QStringLiteral("meeting"), "quillmere_create_meeting_capture_backend"));
        m_loaded =
            create ? std::shared_ptr<MeetingCaptureBackend>(create()) : UnavailablePlatform::meetingCaptureBackend();
    }
    return m_loaded;
}

bool LazyMeetingCaptureBackend::canCaptureScreen() const
{
    std::lock_guard lock(m_displayLock);
    return display() != nullptr;
}

QList<CapturableWindowInfo> LazyMeetingCaptureBackend::shareableWindows()
{
    // Held until the list is complete, since x points at the connection that canCaptureScreen may
    // use from another thread.
    std::lock_guard lock(m_displayLock);
    X11Display* x = display();
    if (!x)
        throw std::runtime_error("No X11 display can be read.");
    return X11MeetingWindows::list(*x);
}

QCoro::Task<void> LazyMeetingCaptureBackend::startStream(std::uint32_t windowID, StreamConfiguration configuration,
                                                         StreamCallbacks callbacks)
{
    const auto backend = loaded();
    co_await backend->startStream(windowID, std::move(configuration), std::move(callbacks));
}

QCoro::Task<void> LazyMeetingCaptureBackend::stopStream()
{
    // Nothing was started before the module was loaded.
    if (!m_loaded)
        co_return;
    // This share keeps the backend alive while the stop is suspended, even if this object is
    // destroyed meanwhile.
    const auto backend = m_loaded;
    co_await backend->stopStream();
}
