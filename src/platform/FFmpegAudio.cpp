/*
 * Converts sample buffers to mono floats at a chosen rate and packs mono floats into an M4A file
 * held in memory. Encoding runs samples through the codec frame by frame; the resulting packets go
 * to the muxer, whose reads, writes and seeks end in callbacks on a growing byte array. FFmpeg
 * objects are held by owners that free them on every early return. The encoder's output is handed
 * to the caller only after the trailer is written and the I/O buffer flushed, so a failure leaves
 * it untouched.
 */
#include "platform/FFmpegAudio.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The growing file behind the custom I/O context: writes at any position, seeks, reads back.
struct MemoryFile
{
    QByteArray bytes;
    // Where the next read or write starts; a seek may put it past the end, and the next write then
    // extends the bytes up to it.
    qint64 position = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* file = static_cast<MemoryFile*>(opaque);
    const qint64 available = file->bytes.size() - file->position;
    // The end must be reported as AVERROR_EOF; FFmpeg's read callbacks may not return 0 for it.
    if (available <= 0)
        return AVERROR_EOF;
    const int n = int(std::min<qint64>(size, available));
    std::memcpy(buffer, file->bytes.constData() + file->position, size_t(n));
    file->position += n;
    return n;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writePacket(void* opaque, const uint8_t* buffer, int size)
#else
int writePacket(void* opaque, uint8_t* buffer, int size)
#endif
{
    auto* file = static_cast<MemoryFile*>(opaque);
    const qint64 end = file->position + size;
    // Capacity at least doubles, so many small writes do not each copy the file: from 100 bytes, a
    // write ending at 130 reserves 200, one ending at 500 reserves 500.
    if (end > file->bytes.capacity())
        file->bytes.reserve(std::max<qint64>(end, 2 * file->bytes.capacity()));
    // Grows only; overwriting earlier bytes, as when a size field is filled in after a seek back,
    // keeps the length.
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
    file->position = end;
    return size;
}

int64_t seekFile(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off first.
    // AVSEEK_SIZE asks for the length and must leave the position alone.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return file->bytes.size();
    case SEEK_SET:
        file->position = offset;
        break;
    case SEEK_CUR:
        file->position += offset;
        break;
    case SEEK_END:
        file->position = file->bytes.size() + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (file->position < 0)
        file->position = 0;
    return file->position;
}

// All of these are interleaved formats, which is why the resampler is given a single input pointer
// whatever the channel count.
AVSampleFormat sampleFormat(AudioSampleBuffer::Format format)
{
    switch (format) {
    case AudioSampleBuffer::Format::float32:
        return AV_SAMPLE_FMT_FLT;
    case AudioSampleBuffer::Format::int16:
        return AV_SAMPLE_FMT_S16;
    case AudioSampleBuffer::Format::int32:
        return AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

// FFmpeg's free functions take the address of a pointer to null it; here that is the deleter's own
// copy.
struct SwrDeleter
{
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct CodecDeleter
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The muxer and its I/O context; the I/O buffer belongs to FFmpeg once handed over.
struct Muxer
{
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    ~Muxer()
    {
        if (format)
            avformat_free_context(format);
        if (io) {
            // Freed through the context, because FFmpeg may have replaced the buffer it was given,
            // and avio_context_free does not release it.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Sends one frame (or the flush, with nullptr) and writes every packet the encoder gives back.
int drain(AVCodecContext* codec, AVFrame* frame, AVPacket* packet, Muxer& muxer, AVStream* stream)
{
    int status = avcodec_send_frame(codec, frame);
    if (status < 0)
        return status;
    for (;;) {
        status = avcodec_receive_packet(codec, packet);
        // Both are normal ends: EAGAIN means the encoder wants another frame first, EOF that the
        // flush has given back everything.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0)
            return status;
        // The muxer may have chosen another time base for the stream while writing the header, so
        // timestamps are converted from the codec's.
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the same one can serve the
        // next round.
        status = av_interleaved_write_frame(muxer.format, packet);
        if (status < 0)
            return status;
    }
}

} // namespace

std::optional<std::vector<float>> FFmpegAudio::resampleToMono(const AudioSampleBuffer& buffer, int rate) const
{
    const AVSampleFormat inFormat = sampleFormat(buffer.format);
    const qsizetype frames = buffer.frameCount();
    if (inFormat == AV_SAMPLE_FMT_NONE || buffer.sampleRate <= 0 || buffer.channels <= 0 || buffer.channels > 64 ||
        frames <= 0 || rate <= 0)
        return std::nullopt;

    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    av_channel_layout_default(&inLayout, buffer.channels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext* raw = nullptr;
    int status = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout, inFormat, buffer.sampleRate,
                                     0, nullptr);
    std::unique_ptr<SwrContext, SwrDeleter> swr(raw);
    // The resampler holds copies of both layouts, so these can go before the status is checked.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0 || !swr)
        return std::nullopt;
    // Mono is the average of the channels; the default downmix would raise identical channels by 3 dB.
    if (buffer.channels > 1) {
        // One output row with a weight per input channel: for stereo 0.5 and 0.5, so 0.8 on both
        // sides stays 0.8. It has to be set before swr_init.
        std::vector<double> matrix(size_t(buffer.channels), 1.0 / buffer.channels);
        if (swr_set_matrix(swr.get(), matrix.data(), buffer.channels) < 0)
            return std::nullopt;
    }
    if (swr_init(swr.get()) < 0)
        return std::nullopt;

    // Rounded up, with room for the filter's tail: 1000 frames from 44100 to 16000 Hz give 363,
    // plus 1024 makes 1387.
    const int capacity = int(av_rescale_rnd(frames, rate, buffer.sampleRate, AV_ROUND_UP)) + 1024;
    std::vector<float> out(static_cast<size_t>(capacity));
    const uint8_t* in[] = {reinterpret_cast<const uint8_t*>(buffer.data.constData())};
    uint8_t* dst[] = {reinterpret_cast<uint8_t*>(out.data())};
    const int converted = swr_convert(swr.get(), dst, capacity, in, int(frames));
    if (converted < 0)
        return std::nullopt;
    // The resampler keeps a few samples for its filter; this buffer is complete, so take them too.
    uint8_t* rest[] = {reinterpret_cast<uint8_t*>(out.data() + converted)};
    // Null input asks for the held-back samples; they are written right behind those already
    // converted, into the space left.
    const int flushed = swr_convert(swr.get(), rest, capacity - converted, nullptr, 0);
    if (flushed < 0)
        return std::nullopt;
    out.resize(size_t(converted + flushed));
    return out;
}

// Setup follows FFmpeg's order: the codec is opened before its parameters are copied to the
// stream, and the header is written before the first packet.
int FFmpegAudio::encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out) const
{
    const AVCodec* encoder = avcodec_find_encoder_by_name("aac");
    const AVOutputFormat* container = av_guess_format("ipod", nullptr, nullptr);
    if (!encoder || !container)
        return AVERROR_ENCODER_NOT_FOUND;

    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(encoder));
    if (!codec)
        return AVERROR(ENOMEM);
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = sampleRate;
    av_channel_layout_default(&codec->ch_layout, 1);
    codec->bit_rate = 32000;
    // One tick is one sample, so a sample offset can serve directly as a timestamp.
    codec->time_base = AVRational{1, sampleRate};

    // FFmpeg's own notes (encoder statistics) are no diagnostics of ours; errors still reach stderr.
    static const bool quiet = [] {
        // The level holds for the whole process; the static initialiser sets it once, even when
        // several threads encode.
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;

    Muxer muxer;
    int status = avformat_alloc_output_context2(&muxer.format, container, nullptr, nullptr);
    if (status < 0)
        return status;
    // The muxer judges the file by its name; the file only lives in memory.
    muxer.format->url = av_strdup("chunk.m4a");
    if (!muxer.format->url)
        return AVERROR(ENOMEM);
    // Has to be set before the codec is opened: it then puts its configuration into the extradata,
    // which the parameter copy below passes to the muxer.
    if (muxer.format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((status = avcodec_open2(codec.get(), encoder, nullptr)) < 0)
        return status;

    AVStream* stream = avformat_new_stream(muxer.format, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    stream->time_base = codec->time_base;
    if ((status = avcodec_parameters_from_context(stream->codecpar, codec.get())) < 0)
        return status;

    MemoryFile file;
    constexpr int ioSize = 64 * 1024;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    if (!ioBuffer)
        return AVERROR(ENOMEM);
    muxer.io = avio_alloc_context(ioBuffer, ioSize, 1, &file, readPacket, writePacket, seekFile);
    if (!muxer.io) {
        // Without a context the buffer still belongs to this function, and Muxer cannot free it.
        av_free(ioBuffer);
        return AVERROR(ENOMEM);
    }
    muxer.format->pb = muxer.io;
    // Tells FFmpeg that the I/O context is the caller's to close.
    muxer.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if ((status = avformat_write_header(muxer.format, nullptr)) < 0)
        return status;

    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet)
        return AVERROR(ENOMEM);
    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    // With 1024 samples a frame, 2500 samples become frames of 1024, 1024 and 452, stamped 0, 1024
    // and 2048; only the last may be short.
    for (qsizetype offset = 0; offset < count; offset += frameSize) {
        const int n = int(std::min<qsizetype>(frameSize, count - offset));
        // Lets go of the previous samples, which the encoder may still reference, so each round
        // fills a fresh buffer.
        av_frame_unref(frame.get());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = sampleRate;
        frame->nb_samples = n;
        if ((status = av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout)) < 0)
            return status;
        if ((status = av_frame_get_buffer(frame.get(), 0)) < 0)
            return status;
        // Planar and interleaved are the same for one channel, so the whole frame goes into plane
        // 0.
        std::memcpy(frame->data[0], samples + offset, size_t(n) * sizeof(float));
        frame->pts = offset;
        if ((status = drain(codec.get(), frame.get(), packet.get(), muxer, stream)) < 0)
            return status;
    }
    // The encoder holds samples back; without this flush the end of the audio would be missing.
    if ((status = drain(codec.get(), nullptr, packet.get(), muxer, stream)) < 0)
        return status;
    // Completes the file with the index that players need, so it must follow the last packet.
    if ((status = av_write_trailer(muxer.format)) < 0)
        return status;
    // Bytes still in the I/O buffer must reach the array before it is moved out.
    avio_flush(muxer.io);
    *out = std::move(file.bytes);
    return 0;
}
