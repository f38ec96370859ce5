#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Audio fixtures: WAV files made by the test and M4A bytes probed back with FFmpeg.
namespace TestAudio {

// `signal(t)` in -1..1 for t in seconds, written as 16-bit PCM with the same value on every channel.
QByteArray wav(double seconds, int sampleRate, int channels, const std::function<double(double)>& signal);

struct Probe
{
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0;
    // Decoded audio, first channel, with the encoder's priming removed as the container says.
    std::vector<float> samples;
};

// Nothing when FFmpeg cannot read the bytes.
std::optional<Probe> probeM4A(const QByteArray& m4a);

// Root mean square of samples [from, to) seconds at `rate`.
double rms(const std::vector<float>& samples, int rate, double from, double to);

} // namespace TestAudio
