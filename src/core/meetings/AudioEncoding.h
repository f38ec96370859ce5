#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include "meetings/AudioSampleBuffer.h"

// The meeting audio's two codec jobs, done by the platform: converting captured buffers to the working format and
// encoding samples as AAC in an M4A file. Called from the capture thread and the GUI thread alike, so both calls
// must be safe on any thread.
class AudioEncoding
{
public:
    virtual ~AudioEncoding() = default;

    // The buffer's audio at `rate` Hz, mono, 32-bit float, or nothing when it cannot be converted.
    virtual std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer& buffer, int rate) const = 0;
    // Encodes mono float samples; 0 with the file in `out`, or the failing status (negative).
    virtual int encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out) const = 0;
};
