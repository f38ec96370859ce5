/*
 * Builds WAV bytes from a signal function, decodes M4A bytes into samples with FFmpeg and measures
 * loudness over a time span. A test can thus make a known sound, have it encoded elsewhere, and
 * compare rms() of the probed samples with what went in. The functions share no state.
 */
#include "support/TestAudio.h"

#include <QTemporaryFile>

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace TestAudio {

QByteArray wav(double seconds, int sampleRate, int channels, const std::function<double(double)>& signal)
{
    const qint64 frames = qint64(std::llround(seconds * sampleRate));
    QByteArray data;
    data.reserve(frames * channels * 2);
    for (qint64 i = 0; i < frames; ++i) {
        // Clamping comes first so a signal beyond the range cannot overflow 16 bits: 1.0 gives
        // 32767, -1.0 gives -32767 and 0.5 rounds to 16384.
        const qint16 v = qint16(std::lround(std::clamp(signal(double(i) / sampleRate), -1.0, 1.0) * 32767));
        for (int c = 0; c < channels; ++c)
            data.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the format chunk and 8 of the
    // data header make 36, plus the samples.
    QByteArray out = "RIFF" + u32(quint32(36 + data.size())) + "WAVE";
    // Bytes per second, then bytes per frame: 48000 Hz stereo gives 192000 and 4.
    out += "fmt " + u32(16) + u16(1) + u16(quint16(channels)) + u32(quint32(sampleRate)) +
           u32(quint32(sampleRate * channels * 2)) + u16(quint16(channels * 2)) + u16(16);
    out += "data" + u32(quint32(data.size())) + data;
    return out;
}

std::optional<Probe> probeM4A(const QByteArray& m4a)
{
    QTemporaryFile file;
    if (!file.open())
        return std::nullopt;
    file.write(m4a);
    // FFmpeg opens the file by path, so the bytes must have left Qt's buffer first.
    file.flush();
    const QByteArray path = file.fileName().toLocal8Bit();

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    // The guard holds the address of the pointer, as FFmpeg's closing functions take it, so every
    // later return releases it.
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closeFormat(&format, avformat_close_input);
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1)
        return std::nullopt;
    AVStream* stream = format->streams[0];
    Probe probe;
    probe.codec = QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
    probe.sampleRate = stream->codecpar->sample_rate;
    probe.channels = stream->codecpar->ch_layout.nb_channels;

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return std::nullopt;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> freeCodec(&codec, avcodec_free_context);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
        avcodec_open2(codec, decoder, nullptr) < 0)
        return std::nullopt;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::unique_ptr<AVPacket*, void (*)(AVPacket**)> freePacket(&packet, av_packet_free);
    std::unique_ptr<AVFrame*, void (*)(AVFrame**)> freeFrame(&frame, av_frame_free);
    if (!packet || !frame)
        return std::nullopt;
    // Samples before the stream's start (the encoder's priming) and past its edited end are left out.
    const int64_t skip = stream->codecpar->initial_padding;
    // Counts across frames, since the padding may span several: with a skip of 1024, the sample at
    // index 1024 is the first kept.
    int64_t seen = 0;
    auto take = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            const float* data = reinterpret_cast<const float*>(frame->extended_data[0]);
            for (int i = 0; i < frame->nb_samples; ++i, ++seen)
                if (seen >= skip)
                    probe.samples.push_back(data[i]);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (avcodec_send_packet(codec, packet) == 0)
            take();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that input has ended, so the last take() collects the frames
    // it still held back.
    avcodec_send_packet(codec, nullptr);
    take();
    // Stream ticks times the time base give seconds, so 96000 ticks of 1/48000 are 2 s. The
    // container's duration is the fallback, and with neither it stays 0.
    if (stream->duration > 0)
        probe.durationSeconds = double(stream->duration) * av_q2d(stream->time_base);
    else if (format->duration > 0)
        probe.durationSeconds = double(format->duration) / AV_TIME_BASE;
    return probe;
}

double rms(const std::vector<float>& samples, int rate, double from, double to)
{
    // From 0.5 to 1 s at 48000 Hz covers indices 24000 up to but not including 48000. Negative
    // times count as 0 and the end stops at the last sample.
    const size_t a = size_t(std::max(0.0, from * rate));
    const size_t b = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
    // An empty span returns silence rather than dividing by zero.
    if (b <= a)
        return 0;
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(b - a));
}

} // namespace TestAudio
