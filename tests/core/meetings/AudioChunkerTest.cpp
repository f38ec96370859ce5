/*
 * Checks the way from raw audio buffers to encoded M4A chunks: first encoding and format
 * conversion alone, then the whole chunker with and without a folder for its audio. Buffers go in
 * through append(), a callback collects the chunks, and finish() hands out what is still pending.
 * Planner settings of a few seconds keep the runs short. The disk tests compare with a run held in
 * memory over the same samples, so storage may change where audio waits but not what comes out.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <numbers>

#include "support/TestAudio.h"
#include "meetings/AudioChunker.h"
#include "platform/FFmpegAudio.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

const FFmpegAudio ffmpeg;

// Copies the samples as raw bytes. Rate and channel count only label the data and are not checked
// against it, which lets tests build formats that must be rejected.
AudioSampleBuffer floatBuffer(const std::vector<float>& samples, int rate = 16000, int channels = 1)
{
    AudioSampleBuffer b;
    b.format = AudioSampleBuffer::Format::float32;
    b.sampleRate = rate;
    b.channels = channels;
    b.data = QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    return b;
}

// Gives seconds * rate samples, cut to a whole number. A sine has an RMS of its amplitude divided
// by the square root of 2, so the default 0.5 measures about 0.35; the loudness limits in the
// tests rest on this.
std::vector<float> tone(double seconds, int rate, double hz, double amplitude = 0.5)
{
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return out;
}

TEST(AudioChunker, EncodesAacM4aThatProbesBack)
{
    const QByteArray m4a = AudioChunker::encodeM4A(ffmpeg, tone(2.5, 16000, 440), 16000);
    ASSERT_GT(m4a.size(), 1000);
    // An MP4 file begins with a four-byte box size followed by the box type, so the type is at
    // bytes 4 to 7.
    EXPECT_EQ(m4a.mid(4, 4), "ftyp");
    const auto probe = TestAudio::probeM4A(m4a);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
    EXPECT_EQ(probe->sampleRate, 16000);
    EXPECT_EQ(probe->channels, 1);
    // AAC codes frames of 1024 samples, which is 64 ms at 16 kHz; the tolerance leaves room for
    // one frame of padding.
    EXPECT_NEAR(probe->durationSeconds, 2.5, 0.07);
    // The measured stretch stays away from both ends, where the encoder may fade or pad the tone.
    EXPECT_GT(TestAudio::rms(probe->samples, 16000, 0.5, 2.0), 0.2);
    // 32 kbit/s: 2.5 s is about 10 kB of audio plus the container.
    EXPECT_LT(m4a.size(), 16000);

    try {
        AudioChunker::encodeM4A(ffmpeg, {}, 16000);
        FAIL() << "an empty chunk must not encode";
    } catch (const AudioChunker::EncodeError& e) {
        EXPECT_EQ(e.kind(), AudioChunker::EncodeError::Kind::noFrames);
    }
}

TEST(AudioChunker, ConvertsToWorkingFormat)
{
    // 48 kHz stereo 16-bit: one second becomes 16000 mono float samples of the same tone.
    AudioSampleBuffer stereo;
    stereo.format = AudioSampleBuffer::Format::int16;
    stereo.sampleRate = 48000;
    stereo.channels = 2;
    for (int i = 0; i < 48000; ++i) {
        const qint16 v = qint16(16000 * std::sin(2 * std::numbers::pi * 300 * i / 48000.0));
        // Both channels get the same value, so mixing down to mono keeps the amplitude at 16000 /
        // 32768, about 0.49.
        stereo.data.append(reinterpret_cast<const char*>(&v), 2).append(reinterpret_cast<const char*>(&v), 2);
    }
    const auto converted = AudioChunker::workingSamples(ffmpeg, stereo);
    ASSERT_TRUE(converted);
    // The 40 samples of slack are 2.5 ms, for what the resampler gains or loses at the edges.
    EXPECT_NEAR(double(converted->size()), 16000, 40);
    EXPECT_NEAR(TestAudio::rms(*converted, 16000, 0.1, 0.9), 16000 / 32768.0 / std::sqrt(2.0), 0.02);

    const std::vector<float> working = tone(0.25, 16000, 200);
    // Audio already at 16 kHz, mono and float must come back bit for bit, hence the exact
    // comparison.
    EXPECT_EQ(AudioChunker::workingSamples(ffmpeg, floatBuffer(working)), working);

    // A zero rate, no channels and too many channels are refused with an empty result, as is a
    // buffer without samples below.
    for (auto [rate, channels] : {std::pair{0, 1}, std::pair{16000, 0}, std::pair{16000, 100}})
        EXPECT_FALSE(AudioChunker::workingSamples(ffmpeg, floatBuffer(working, rate, channels))) << rate << channels;
    EXPECT_FALSE(AudioChunker::workingSamples(ffmpeg, floatBuffer({})));
}

TEST(AudioChunker, CutsOverlappingWindowsHoldingExactlyTheirAudio)
{
    // 4-second windows, 1 s overlap: [0,4] [3,7] [6,10] [9,13]. A loud tone from 3 s to 4 s and silence elsewhere
    // shows where each window's bytes start.
    std::vector<float> audio(13 * 16000, 0.0f);
    const std::vector<float> loud = tone(1, 16000, 500, 0.8);
    std::copy(loud.begin(), loud.end(), audio.begin() + 3 * 16000);

    QList<AudioChunk> chunks;
    LogCapture log;
    // The planner takes window length, overlap and shortest separate tail in seconds, so windows
    // start every 4 - 1 = 3 s.
    AudioChunker chunker(
        ChunkPlanner(4, 1, 2), [&](AudioChunk c) { chunks.append(c); }, std::make_shared<FFmpegAudio>());
    // The 208000 samples divide into 26 buffers of half a second, so the slice below does not run
    // past the end.
    for (size_t at = 0; at < audio.size(); at += 8000) {
        chunker.append(
            floatBuffer(std::vector<float>(audio.begin() + qsizetype(at), audio.begin() + qsizetype(at) + 8000)));
        if (at == 4 * 16000) {
            // A buffer the converter rejects is dropped, logged, and does not move the time line.
            chunker.append(floatBuffer(loud, 16000, 0));
            EXPECT_TRUE(log.contains("daror: note-taker: dropped an audio buffer (unsupported format)"));
        }
    }
    // Window 0 goes out once window 1 is complete (at 7 s), window 1 once window 2 is (at 10 s), and so on.
    ASSERT_EQ(chunks.size(), 3);
    // The rejected buffer held one second of audio; counting it would give 14 here.
    EXPECT_DOUBLE_EQ(chunker.bufferedSeconds(), 13);
    // Only the pending window [9, 13] is still held.
    EXPECT_EQ(chunker.bufferedSampleCount(), 4 * 16000);
    // No later window will complete, so finish() has to release the pending one itself.
    chunker.finish();
    ASSERT_EQ(chunks.size(), 4);

    const double expectedStart[] = {0, 3, 6, 9};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chunks[i].index, i);
        EXPECT_EQ(chunks[i].startSeconds, expectedStart[i]);
        EXPECT_EQ(chunks[i].endSeconds, expectedStart[i] + 4);
        const auto probe = TestAudio::probeM4A(chunks[i].m4aData);
        ASSERT_TRUE(probe) << i;
        EXPECT_NEAR(probe->durationSeconds, 4, 0.07) << i;
    }
    const auto first = TestAudio::probeM4A(chunks[0].m4aData);
    // The tone lies in the last second of window 0 and, because of the overlap, in the first
    // second of window 1. The limits stay 0.1 s or more clear of the tone's edges, where lossy
    // coding smears it.
    EXPECT_LT(TestAudio::rms(first->samples, 16000, 0.2, 2.8), 0.01);
    EXPECT_GT(TestAudio::rms(first->samples, 16000, 3.1, 3.9), 0.3);
    const auto second = TestAudio::probeM4A(chunks[1].m4aData);
    EXPECT_GT(TestAudio::rms(second->samples, 16000, 0.1, 0.9), 0.3);
    EXPECT_LT(TestAudio::rms(second->samples, 16000, 1.2, 3.8), 0.01);
}

TEST(AudioChunker, ShortMeetingGivesOneChunkAtFinishAndSilenceGivesNone)
{
    QList<AudioChunk> chunks;
    AudioChunker chunker(
        ChunkPlanner(4, 1, 2), [&](AudioChunk c) { chunks.append(c); }, std::make_shared<FFmpegAudio>());
    // 1.5 s is below the 2 s shortest tail, but there is no earlier window to stretch over it, so
    // it still becomes a chunk of its own.
    chunker.append(floatBuffer(tone(1.5, 16000, 300)));
    EXPECT_TRUE(chunks.isEmpty());
    chunker.finish();
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].endSeconds, 1.5);
    EXPECT_FALSE(chunks[0].m4aData.isEmpty());

    QList<AudioChunk> none;
    AudioChunker empty(
        ChunkPlanner(4, 1, 2), [&](AudioChunk c) { none.append(c); }, std::make_shared<FFmpegAudio>());
    empty.finish();
    EXPECT_TRUE(none.isEmpty());
}

// 45 s of speech-like audio (a tone that changes pitch every second), fed in 0.1 s buffers; 20-second windows
// overlapping by 5: [0,20] [15,35] and, at the end, [30,45].
std::vector<float> meetingAudio()
{
    std::vector<float> audio(45 * 16000);
    // The whole-number division picks the second: second 8 gives 8 % 7 = 1 and so 240 Hz. The
    // windows start at 0, 15 and 30 s, where the remainders are 0, 1 and 2, so each chunk opens at
    // a different pitch and a mixed-up window would show.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = float(0.4 * std::sin(2 * std::numbers::pi * (200 + 40 * double(i / 16000 % 7)) * double(i) / 16000));
    return audio;
}

// Both times must be multiples of 0.1 s within the audio, since each step copies a full 1600
// samples.
void feed(AudioChunker& chunker, const std::vector<float>& audio, double from, double to)
{
    for (qsizetype at = qsizetype(from * 16000); at < qsizetype(to * 16000); at += 1600)
        chunker.append(floatBuffer(std::vector<float>(audio.begin() + at, audio.begin() + at + 1600)));
}

// The reference for the disk tests: with no folder given, the chunker keeps its samples in memory.
// The third window would end at 50 s, but its 15 s of audio reach the 10 s minimum, so finish()
// hands it out as a chunk of its own.
QList<AudioChunk> inMemory(const std::vector<float>& audio)
{
    QList<AudioChunk> chunks;
    AudioChunker chunker(
        ChunkPlanner(20, 5, 10), [&](AudioChunk c) { chunks.append(c); }, std::make_shared<FFmpegAudio>());
    feed(chunker, audio, 0, 45);
    chunker.finish();
    return chunks;
}

// Folders are listed too, so an unexpected one would also fail the comparison. Sorting by name
// matches the number order only while the numbers have one digit.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AudioChunker, KeepsItsAudioOnDiskUntilReleasedAndAnotherRunFinishesFromIt)
{
    const std::vector<float> audio = meetingAudio();
    const QList<AudioChunk> expected = inMemory(audio);
    ASSERT_EQ(expected.size(), 3);

    TempDir dir;
    const QString folder = dir.file("meeting-audio/meeting");
    QList<AudioChunk> chunks;
    {
        // The inner block ends this chunker's life before another one opens the same folder.
        AudioChunker chunker(
            ChunkPlanner(20, 5, 10), [&](AudioChunk c) { chunks.append(c); }, std::make_shared<FFmpegAudio>(), folder);
        feed(chunker, audio, 0, 45);
        // Window 1 is complete at 35 s but waits for window 2, which would need 50 s.
        ASSERT_EQ(chunks.size(), 1);
        EXPECT_EQ(chunks[0], expected[0]);
        EXPECT_EQ(chunker.bufferedSampleCount(), 0) << "nothing is held in memory";
        EXPECT_EQ(filesIn(folder),
                  (QStringList{"audio-0.pcm", "audio-1.pcm", "audio-2.pcm", "audio-3.pcm", "audio-4.pcm"}))
            << "window 0 is handed out but not released";
        // The mask keeps the permission bits of owner, user, group and others, so equality also
        // proves that group and others have none.
        for (const QString& path : {dir.file("meeting-audio"), folder})
            EXPECT_EQ(QFileInfo(path).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadUser | QFile::WriteUser | QFile::ExeUser)
                << path.toStdString();
        EXPECT_EQ(QFileInfo(folder + "/audio-4.pcm").permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Each file covers 10 s, so the fifth holds the last 5 s, at four bytes per float sample:
        // 320000 bytes.
        EXPECT_EQ(QFileInfo(folder + "/audio-4.pcm").size(), 5 * 16000 * 4);
        // Window 1 starts at 15 s: the ten seconds before it go, those after stay.
        chunker.release(0);
        // Files go only as a whole: audio-1 covers 10 s to 20 s and still holds the start of
        // window 1.
        EXPECT_EQ(filesIn(folder), (QStringList{"audio-1.pcm", "audio-2.pcm", "audio-3.pcm", "audio-4.pcm"}));
        // The run ends here without finishing, as a killed one does.
    }

    // Another run finishes from the disk what no chunk holds yet, exactly as the first would have.
    QList<AudioChunk> rest;
    AudioChunker next(
        ChunkPlanner(20, 5, 10), [&](AudioChunk c) { rest.append(c); }, std::make_shared<FFmpegAudio>(), folder);
    // The stored 45 s are counted at once, before anything is appended to this chunker.
    EXPECT_DOUBLE_EQ(next.bufferedSeconds(), 45);
    // The callback tells finish() which windows already have a chunk; without it window 0, whose
    // first ten seconds are gone from the disk, would be asked for again.
    next.finish([](qint64 index) { return index == 0; });
    EXPECT_EQ(rest, expected.mid(1));
}

TEST(AudioChunker, AudioTheDiskRefusesIsHeldInMemoryInstead)
{
    const std::vector<float> audio = meetingAudio();
    TempDir dir;
    const QString folder = dir.file("meeting");
    // The file for 20 s to 30 s cannot be made.
    ASSERT_TRUE(QDir().mkpath(folder + "/audio-2.pcm"));
    QList<AudioChunk> chunks;
    LogCapture log;
    AudioChunker chunker(
        ChunkPlanner(20, 5, 10), [&](AudioChunk c) { chunks.append(c); }, std::make_shared<FFmpegAudio>(), folder);
    feed(chunker, audio, 0, 45);
    EXPECT_TRUE(log.contains("daror: note-taker: the meeting audio is held in memory from now on"));
    EXPECT_GT(chunker.bufferedSampleCount(), 0);
    chunker.finish();
    // Window 1 runs from 15 s to 35 s, across the point at 20 s where storing on disk stops, so a
    // gap or a repeat there would change its chunk.
    EXPECT_EQ(chunks, inMemory(audio)) << "nothing was lost";
}

} // namespace
