/*
 * Decides from remembered times and the last kept hash, checking in turn the candidate interval,
 * the cap, the difference and the minimum gap. A refused candidate still moves the candidate time
 * and may change the raises, but only a kept one becomes the new reference.
 */
#include "meetings/FrameSamplingPolicy.h"

#include <algorithm>
#include <cmath>

#include "meetings/FrameHash.h"

FrameSamplingPolicy::FrameSamplingPolicy(double candidateInterval, double minKeepInterval, int baseHammingThreshold,
                                         int maxKeptPerWindow, double windowSeconds, double adaptiveFactor,
                                         int maxRaises)
    : candidateInterval(candidateInterval), minKeepInterval(minKeepInterval),
      baseHammingThreshold(baseHammingThreshold), maxKeptPerWindow(maxKeptPerWindow), windowSeconds(windowSeconds),
      adaptiveFactor(adaptiveFactor), maxRaises(maxRaises)
{
}

int FrameSamplingPolicy::currentThreshold() const
{
    double factor = 1;
    for (int i = 0; i < m_raises; ++i)
        factor *= adaptiveFactor;
    // With the defaults the threshold goes 10, 15, 23, 34, 51 and then stays at 64, the largest
    // distance between two 64-bit hashes.
    const double value = std::round(double(baseHammingThreshold) * factor);
    return value >= 64 ? 64 : int(value);
}

bool FrameSamplingPolicy::shouldKeep(double t, std::uint64_t hash)
{
    if (m_lastCandidateAt && t - *m_lastCandidateAt < candidateInterval)
        return false;
    m_lastCandidateAt = t;

    qsizetype expired = 0;
    // Times are appended in call order, so expired ones sit at the front; with a 3600 second
    // window, a frame kept at 0 expires at 3600 exactly.
    while (expired < m_keptInWindow.size() && m_keptInWindow.at(expired) <= t - windowSeconds)
        ++expired;
    if (expired > 0) {
        m_keptInWindow.remove(0, expired);
        // Each expired frame takes back one raise.
        m_raises = int(std::max<qsizetype>(0, m_raises - expired));
    }

    if (maxKeptPerWindow <= 0)
        return false;
    if (m_keptInWindow.size() >= maxKeptPerWindow) {
        m_raises = std::min(maxRaises, m_raises + 1);
        return false;
    }
    if (m_lastKeptHash && FrameHash::hamming(hash, *m_lastKeptHash) < currentThreshold())
        return false;
    if (m_lastKeptAt && t - *m_lastKeptAt < minKeepInterval)
        return false;
    m_lastKeptAt = t;
    m_lastKeptHash = hash;
    m_keptInWindow.append(t);
    return true;
}
