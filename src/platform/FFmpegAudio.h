#pragma once

#include "meetings/AudioEncoding.h"

// The meeting audio's two jobs through FFmpeg. Resampling uses a fresh resampler per buffer, flushed at its end, so
// no state carries from one buffer to the next; encoding uses FFmpeg's native AAC encoder at 32 kbit/s into an M4A
// file written through a custom I/O context. Neither keeps state, so both are safe on any thread.
class FFmpegAudio : public AudioEncoding
{
public:
    std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer& buffer, int rate) const override;
    // Returns 0 with the file in `out`, or the failing FFmpeg status (negative).
    int encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out) const override;
};
