#pragma once

#include <memory>
#include <mutex>

#include "meetings/AudioEncoding.h"

// FFmpeg's audio jobs from the "meeting" module, loaded on the first call (from any thread). Where the module cannot
// be loaded nothing converts and nothing encodes.
class LazyAudioEncoding : public AudioEncoding
{
public:
    std::optional<std::vector<float>> resampleToMono(const AudioSampleBuffer& buffer, int rate) const override;
    int encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out) const override;

private:
    const AudioEncoding& loaded() const;

    mutable std::once_flag m_once;
    mutable std::shared_ptr<const AudioEncoding> m_loaded;
};
