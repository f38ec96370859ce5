// Cost of recording a meeting, per minute of meeting: resampling captured audio to 16 kHz mono, encoding it as AAC,
// and hashing frames at two a second (with the JPEG of the few kept ones); and the peak memory while the chunker
// holds a full window of audio with the default 20-minute chunks.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <ctime>
#include <numbers>

#include "meetings/AudioChunker.h"
#include "meetings/FrameHash.h"
#include "meetings/FrameSampler.h"
#include "platform/FFmpegAudio.h"
#include "util/Log.h"

namespace {

constexpr int framesPerMinute = 120;

// CPU of the whole process (image scaling may use Qt's worker threads), in milliseconds.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Reports the process CPU per iteration beside the benchmark's own (calling thread) figure.
class ProcessCpu
{
public:
    explicit ProcessCpu(benchmark::State& state) : m_state(state), m_start(processCpuMs()) {}
    ~ProcessCpu()
    {
        m_state.counters["process_cpu_ms"] =
            (processCpuMs() - m_start) / double(std::max<benchmark::IterationCount>(1, m_state.iterations()));
    }

private:
    benchmark::State& m_state;
    double m_start;
};

// What a desktop sound server commonly delivers: 48 kHz stereo 16-bit, in 100 ms buffers.
AudioSampleBuffer nativeBuffer(int index)
{
    AudioSampleBuffer buffer;
    buffer.format = AudioSampleBuffer::Format::int16;
    buffer.sampleRate = 48000;
    buffer.channels = 2;
    buffer.data.resize(4800 * 2 * 2);
    auto* samples = reinterpret_cast<qint16*>(buffer.data.data());
    for (int i = 0; i < 4800; ++i) {
        const double t = (index * 4800 + i) / 48000.0;
        samples[2 * i] = samples[2 * i + 1] = qint16(8000 * std::sin(2 * std::numbers::pi * 220 * t));
    }
    return buffer;
}

// Speech-like test audio in the working format: a tone whose pitch and loudness move.
std::vector<float> workingAudio(double seconds)
{
    std::vector<float> out(size_t(seconds * 16000));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / 16000;
        out[i] = float(0.3 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t) *
                       (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t)));
    }
    return out;
}

// A 1568 x 940 frame (the capture's largest) of a slide whose text block moves every 20 seconds.
QImage slide(int frame)
{
    QImage image(1568, 940, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 240));
    QPainter painter(&image);
    const int step = frame / 40;
    painter.fillRect(100 + (step % 5) * 150, 120 + (step % 3) * 150, 700, 400, QColor(40, 60, 120));
    painter.fillRect(0, 880, 1568 * (frame % framesPerMinute) / framesPerMinute, 20, QColor(200, 30, 30));
    return image;
}

void BM_ResampleOneMinute(benchmark::State& state)
{
    QList<AudioSampleBuffer> minute;
    for (int i = 0; i < 600; ++i)
        minute.append(nativeBuffer(i));
    ProcessCpu cpu(state);
    for (auto _ : state)
        for (const AudioSampleBuffer& buffer : minute)
            benchmark::DoNotOptimize(AudioChunker::workingSamples(FFmpegAudio(), buffer));
    state.SetLabel("CPU per meeting minute: 48 kHz stereo in 100 ms buffers to 16 kHz mono");
}
BENCHMARK(BM_ResampleOneMinute)->Unit(benchmark::kMillisecond);

void BM_EncodeOneMinute(benchmark::State& state)
{
    const std::vector<float> minute = workingAudio(60);
    qint64 bytes = 0;
    ProcessCpu cpu(state);
    for (auto _ : state)
        bytes = AudioChunker::encodeM4A(FFmpegAudio(), minute, 16000).size();
    state.counters["m4a_kB"] = double(bytes) / 1024;
    state.SetLabel("CPU per meeting minute: AAC 32 kbit/s into M4A");
}
BENCHMARK(BM_EncodeOneMinute)->Unit(benchmark::kMillisecond);

void BM_AppendTwentyMinutes(benchmark::State& state)
{
    const std::vector<float> tenthSecond = workingAudio(0.1);
    AudioSampleBuffer buffer;
    buffer.data = QByteArray(reinterpret_cast<const char*>(tenthSecond.data()), qsizetype(tenthSecond.size() * 4));
    for (auto _ : state) {
        AudioChunker chunker(
            ChunkPlanner(), [](AudioChunk) {}, std::make_shared<FFmpegAudio>());
        for (int i = 0; i < 12000; ++i)
            chunker.append(buffer);
    }
    state.SetLabel("buffering 1200 s of working-format audio in 100 ms buffers, no window complete");
}
BENCHMARK(BM_AppendTwentyMinutes)->Unit(benchmark::kMillisecond);

void BM_HashFramesOneMinute(benchmark::State& state)
{
    QList<QImage> frames;
    for (int i = 0; i < framesPerMinute; ++i)
        frames.append(slide(i));
    ProcessCpu cpu(state);
    for (auto _ : state)
        for (const QImage& frame : frames)
            benchmark::DoNotOptimize(FrameHash::dHash(frame));
    state.SetLabel("CPU per meeting minute: 120 frames of 1568 x 940");
}
BENCHMARK(BM_HashFramesOneMinute)->Unit(benchmark::kMillisecond);

void BM_SampleFramesOneMinute(benchmark::State& state)
{
    QList<QImage> frames;
    for (int i = 0; i < framesPerMinute; ++i)
        frames.append(slide(i));
    qint64 kept = 0;
    double t = 0;
    FrameSampler sampler;
    ProcessCpu cpu(state);
    for (auto _ : state)
        for (const QImage& frame : frames) {
            if (sampler.process(frame, t))
                ++kept;
            t += 0.5;
        }
    state.counters["kept_per_minute"] = benchmark::Counter(double(kept) / double(state.iterations()));
    state.SetLabel("CPU per meeting minute: hashing, the keeping policy and the JPEG of kept frames");
}
BENCHMARK(BM_SampleFramesOneMinute)->Unit(benchmark::kMillisecond);

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The whole first window of a meeting with the default chunks: 2370 s of capture in the working format (what the
// PulseAudio monitor stream delivers), after which window 0 is cut, encoded and handed out.
void BM_FirstChunkOfAMeeting(benchmark::State& state)
{
    const std::vector<float> tenthSecond = workingAudio(0.1);
    AudioSampleBuffer buffer;
    buffer.data = QByteArray(reinterpret_cast<const char*>(tenthSecond.data()), qsizetype(tenthSecond.size() * 4));
    for (auto _ : state) {
        resetPeakResident();
        const qint64 before = peakResidentKiB();
        qint64 handed = 0;
        qint64 bytes = 0;
        {
            AudioChunker chunker(
                ChunkPlanner(),
                [&](AudioChunk chunk) {
                    ++handed;
                    bytes = chunk.m4aData.size();
                },
                std::make_shared<FFmpegAudio>());
            for (int i = 0; i < 23700; ++i)
                chunker.append(buffer);
            state.counters["held_after_MB"] = double(chunker.bufferedSampleCount()) * 4 / 1e6;
        }
        state.counters["peak_rss_growth_MB"] = double(peakResidentKiB() - before) / 1024;
        state.counters["chunks"] = double(handed);
        state.counters["chunk_m4a_MB"] = double(bytes) / 1e6;
    }
    state.SetLabel("2370 s of audio; one 20-minute chunk cut and encoded");
}
BENCHMARK(BM_FirstChunkOfAMeeting)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
