#pragma once

#include <QList>

#include <optional>

// One planned audio window, in seconds from the first sample.
struct ChunkWindow
{
    qint64 index = 0;
    double startSeconds = 0;
    double endSeconds = 0;

    friend bool operator==(const ChunkWindow&, const ChunkWindow&) = default;
};

// Pure arithmetic over seconds: which overlapping windows exist, when each may be handed out (once the next one is
// complete too), and how the end of a recording is cut.
class ChunkPlanner
{
public:
    // Requires chunkSeconds > overlapSeconds >= 0; callers pass constants.
    explicit ChunkPlanner(double chunkSeconds = 1200, double overlapSeconds = 30, double minFinalChunkSeconds = 60);

    double chunkSeconds() const { return m_chunkSeconds; }
    double overlapSeconds() const { return m_overlapSeconds; }
    double minFinalChunkSeconds() const { return m_minFinalChunkSeconds; }
    qint64 nextIndex() const { return m_nextIndex; }
    double stride() const { return m_chunkSeconds - m_overlapSeconds; }
    // No window still to come starts before this point.
    double prunableBeforeSeconds() const;

    // The windows that may be handed out now that `seconds` of audio have arrived; none for a time that is not
    // finite.
    QList<ChunkWindow> advance(double seconds);
    // The last windows of a recording of totalSeconds; for a total that is not finite, only the held window.
    QList<ChunkWindow> finish(double totalSeconds);

    friend bool operator==(const ChunkPlanner&, const ChunkPlanner&) = default;

private:
    ChunkWindow window(qint64 index) const;

    double m_chunkSeconds;
    double m_overlapSeconds;
    double m_minFinalChunkSeconds;
    qint64 m_nextIndex = 0;
    std::optional<ChunkWindow> m_pending;
};
