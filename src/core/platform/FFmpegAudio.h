#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

#include "meetings/AudioSampleBuffer.h"

// The meeting audio's two FFmpeg jobs: resampling captured buffers to the working format (16 kHz mono float) and
// encoding samples as AAC in an M4A file built in memory.
namespace FFmpegAudio {

// The buffer's audio at `rate` Hz, mono, 32-bit float, or nothing when it cannot be converted. A fresh resampler per
// buffer, flushed at its end, so no state carries from one buffer to the next.
std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer& buffer, int rate);

// Encodes mono float samples with FFmpeg's native AAC encoder at 32 kbit/s into an M4A file written through a custom
// I/O context. Returns 0 with the file in `out`, or the failing FFmpeg status (negative).
int encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out);

} // namespace FFmpegAudio
