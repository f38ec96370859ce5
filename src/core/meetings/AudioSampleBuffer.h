#pragma once

#include <QByteArray>

// One buffer of captured audio as a capture backend delivers it: interleaved PCM in the backend's own format.
struct AudioSampleBuffer
{
    enum class Format
    {
        float32,
        int16,
        int32
    };

    Format format = Format::float32;
    int sampleRate = 16000;
    int channels = 1;
    // Interleaved samples, native byte order.
    QByteArray data;

    int bytesPerSample() const { return format == Format::int16 ? 2 : 4; }
    qsizetype frameCount() const
    {
        const qsizetype frameBytes = qsizetype(bytesPerSample()) * channels;
        return frameBytes > 0 ? data.size() / frameBytes : 0;
    }
};
