/*
 * Both conversions go through loaded(), which settles on one encoder, from the module or the
 * fallback, and keeps it for this object's life.
 */
#include "platform/LazyAudioEncoding.h"

#include "coordinator/UnavailablePlatform.h"
#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"

const AudioEncoding& LazyAudioEncoding::loaded() const
{
    // Threads arriving together wait here until m_loaded is set, and it never changes afterwards,
    // so the dereference below needs no lock.
    std::call_once(m_once, [this] {
        auto create = reinterpret_cast<decltype(&quillmere_create_audio_encoding)>(
            PlatformModule::resolve(QStringLiteral("meeting"), "quillmere_create_audio_encoding"));
        m_loaded = create ? std::shared_ptr<const AudioEncoding>(create()) : UnavailablePlatform::audioEncoding();
    });
    return *m_loaded;
}

std::optional<std::vector<float>> LazyAudioEncoding::resampleToMono(const AudioSampleBuffer& buffer, int rate) const
{
    return loaded().resampleToMono(buffer, rate);
}

int LazyAudioEncoding::encodeM4A(const float* samples, qsizetype count, int sampleRate, QByteArray* out) const
{
    return loaded().encodeM4A(samples, count, sampleRate, out);
}
