/*
 * Cuts a growing recording into overlapping windows one stride apart, holding the newest complete
 * one back until its successor is complete or the recording ends. advance() moves the held window
 * and the next index on; finish() calls it first, then decides whether the rest becomes its own
 * window or lengthens the held one. A held window's index is one below m_nextIndex.
 */
#include "meetings/ChunkPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

ChunkPlanner::ChunkPlanner(double chunkSeconds, double overlapSeconds, double minFinalChunkSeconds)
    : m_chunkSeconds(chunkSeconds), m_overlapSeconds(overlapSeconds), m_minFinalChunkSeconds(minFinalChunkSeconds)
{
    if (!(chunkSeconds > overlapSeconds && overlapSeconds >= 0))
        std::abort();
}

ChunkWindow ChunkPlanner::window(qint64 index) const
{
    const double start = double(index) * stride();
    return ChunkWindow{index, start, start + m_chunkSeconds};
}

double ChunkPlanner::prunableBeforeSeconds() const
{
    // The held window has not been handed out yet, so its audio is still needed.
    return m_pending ? m_pending->startSeconds : double(m_nextIndex) * stride();
}

QList<ChunkWindow> ChunkPlanner::advance(double seconds)
{
    // A time that is not a number of seconds tells nothing; an infinite one would hand out windows without end.
    if (!std::isfinite(seconds))
        return {};
    qint64 k = m_nextIndex;
    if (seconds < window(k).endSeconds)
        return {};
    QList<ChunkWindow> result;
    if (m_pending)
        result.append(*m_pending);
    // With the defaults, 2370 seconds release window 0 (0 to 1200) and hold window 1 (1170 to
    // 2370).
    while (window(k + 1).endSeconds <= seconds) {
        result.append(window(k));
        ++k;
    }
    m_pending = window(k);
    m_nextIndex = k + 1;
    return result;
}

QList<ChunkWindow> ChunkPlanner::finish(double totalSeconds)
{
    if (!std::isfinite(totalSeconds)) {
        // No end to cut at: the held window goes out as planned.
        QList<ChunkWindow> result;
        if (m_pending)
            result.append(*m_pending);
        m_pending.reset();
        return result;
    }
    QList<ChunkWindow> result = advance(totalSeconds);
    // From that state, a total of 2400 leaves 60 seconds after 2340 and makes window 2; 2390
    // leaves 50 and stretches window 1 to 2390.
    const double tail = std::max(0.0, totalSeconds - double(m_nextIndex) * stride());
    const bool standalone = tail >= m_minFinalChunkSeconds || m_nextIndex == 0;
    if (m_pending) {
        ChunkWindow last = *m_pending;
        if (!standalone)
            last.endSeconds = std::max(last.endSeconds, totalSeconds);
        result.append(last);
        m_pending.reset();
    }
    if (standalone && tail > 0) {
        result.append(ChunkWindow{m_nextIndex, double(m_nextIndex) * stride(), totalSeconds});
        ++m_nextIndex;
    }
    return result;
}
