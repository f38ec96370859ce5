/*
 * Listens to a PulseAudio server for a test: which playback streams start and end, and how loud
 * the default sink's output is. The constructor connects, subscribes to sink input events and
 * records the sink's monitor, blocking until that works or fails. From then on PulseAudio's own
 * thread runs the callbacks of State, which note names, indexes and peaks, and the getters read
 * them from the test's thread. State::mutex guards those values; the mainloop lock guards the
 * PulseAudio objects and is what the constructor waits with.
 */
#include "support/PulseListener.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <pulse/pulseaudio.h>

#include "platform/PulseOperation.h"

struct PulseListener::State
{
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* monitor = nullptr;
    bool ready = false;

    mutable std::mutex mutex;
    QStringList started;
    QSet<uint32_t> playing;
    float peak = 0;
    float latestPeak = 0;

    // Wakes the constructor, which then reads the new state itself.
    static void onContextState(pa_context*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->mainloop, 0);
    }

    static void onStreamState(pa_stream*, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<State*>(self)->mainloop, 0);
    }

    // Keeps `playing` from the events alone, so streams that ran before the subscription are not
    // in it. The event carries only an index; the name is asked for separately and arrives later
    // in onSinkInput, so a stream can count as playing before startedStreams() lists it.
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* self)
    {
        auto* state = static_cast<State*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            return;
        const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
            {
                std::lock_guard lock(state->mutex);
                state->playing.insert(index);
            }
            // Refused once the connection has failed; the stream's start is then not heard of.
            releaseOperation(pa_context_get_sink_input_info(context, index, &State::onSinkInput, self));
        } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            std::lock_guard lock(state->mutex);
            state->playing.remove(index);
        }
    }

    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self)
    {
        // The reply ends with a call that carries no info, and a failed request gives only such a
        // call.
        if (eol != 0 || !info)
            return;
        auto* state = static_cast<State*>(self);
        const char* name = pa_proplist_gets(info->proplist, PA_PROP_MEDIA_NAME);
        std::lock_guard lock(state->mutex);
        state->started << QString::fromUtf8(name ? name : "");
    }

    static void onRead(pa_stream* stream, size_t, void* self)
    {
        auto* state = static_cast<State*>(self);
        const void* data = nullptr;
        size_t bytes = 0;
        for (;;) {
            // (size_t) -1: the stream failed.
            const size_t readable = pa_stream_readable_size(stream);
            // Zero bytes from the peek means the buffer is empty, and then nothing may be dropped.
            if (readable == 0 || readable == size_t(-1) || pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            float block = 0;
            // No data but a size is a hole in the recording: it counts as silence, yet has to be
            // dropped like any block.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                for (size_t i = 0; i < bytes / sizeof(float); ++i)
                    block = std::max(block, std::fabs(samples[i]));
            }
            {
                std::lock_guard lock(state->mutex);
                // Samples 0.1, -0.5 and 0.3 give 0.5: latestPeak takes it as it is, peak only if
                // it is higher than before.
                state->latestPeak = block;
                state->peak = std::max(state->peak, block);
            }
            if (pa_stream_drop(stream) < 0)
                return;
        }
    }
};

PulseListener::PulseListener(const QString& server) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.mainloop = pa_threaded_mainloop_new();
    s.context =
        s.mainloop ? pa_context_new(pa_threaded_mainloop_get_api(s.mainloop), "Quillmere test listener") : nullptr;
    if (!s.context)
        return;
    pa_context_set_state_callback(s.context, &State::onContextState, &s);
    pa_context_set_subscribe_callback(s.context, &State::onSubscription, &s);
    const QByteArray address = server.toLocal8Bit();
    // Held from before the thread starts until the set-up is over, so no callback runs between a
    // state check and its wait; pa_threaded_mainloop_wait() gives the lock up while it sleeps.
    pa_threaded_mainloop_lock(s.mainloop);
    pa_threaded_mainloop_start(s.mainloop);
    if (pa_context_connect(s.context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_threaded_mainloop_unlock(s.mainloop);
        return;
    }
    while (PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context)) && pa_context_get_state(s.context) != PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(s.mainloop);
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32LE, 16000, 1};
    if (pa_context_get_state(s.context) == PA_CONTEXT_READY &&
        releaseOperation(pa_context_subscribe(s.context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)))
        s.monitor = pa_stream_new(s.context, "Quillmere test monitor", &format, nullptr);
    if (s.monitor) {
        pa_stream_set_state_callback(s.monitor, &State::onStreamState, &s);
        pa_stream_set_read_callback(s.monitor, &State::onRead, &s);
        // Small fragments, so a short sound shows within a few milliseconds.
        pa_buffer_attr attr = {};
        attr.maxlength = uint32_t(-1);
        // Ten milliseconds: 16000 samples of 4 bytes a second, divided by 100, are 640 bytes.
        attr.fragsize = 16000 * sizeof(float) / 100;
        if (pa_stream_connect_record(s.monitor, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
            while (PA_STREAM_IS_GOOD(pa_stream_get_state(s.monitor)) &&
                   pa_stream_get_state(s.monitor) != PA_STREAM_READY)
                pa_threaded_mainloop_wait(s.mainloop);
            s.ready = pa_stream_get_state(s.monitor) == PA_STREAM_READY;
        }
    }
    pa_threaded_mainloop_unlock(s.mainloop);
}

PulseListener::~PulseListener()
{
    State& s = *m_state;
    if (!s.context) {
        // Without a context the thread was never started, so there is nothing to stop.
        if (s.mainloop)
            pa_threaded_mainloop_free(s.mainloop);
        return;
    }
    pa_threaded_mainloop_lock(s.mainloop);
    if (s.monitor) {
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s.monitor)))
            pa_stream_disconnect(s.monitor);
        pa_stream_unref(s.monitor);
    }
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    // Stopping waits for the thread to end, which needs the lock, so it is given up first.
    pa_threaded_mainloop_unlock(s.mainloop);
    pa_threaded_mainloop_stop(s.mainloop);
    pa_threaded_mainloop_free(s.mainloop);
}

bool PulseListener::isReady() const
{
    // Set only by the constructor; a connection lost later does not change it.
    return m_state->ready;
}

QStringList PulseListener::startedStreams() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->started;
}

int PulseListener::playingStreams() const
{
    std::lock_guard lock(m_state->mutex);
    return int(m_state->playing.size());
}

float PulseListener::peak() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->peak;
}

float PulseListener::latestPeak() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->latestPeak;
}

void PulseListener::resetPeak()
{
    // latestPeak stays, as the next block overwrites it anyway.
    std::lock_guard lock(m_state->mutex);
    m_state->peak = 0;
}
