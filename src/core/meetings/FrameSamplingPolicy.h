#pragma once

#include <QList>

#include <cstdint>
#include <optional>

// Which captured frames to keep: candidates at most every candidateInterval, a kept frame must differ enough from
// the last kept one and come at least minKeepInterval after it, and at most maxKeptPerWindow are kept per sliding
// window; while the cap is hit, the demanded difference rises.
class FrameSamplingPolicy
{
public:
    explicit FrameSamplingPolicy(double candidateInterval = 3, double minKeepInterval = 10,
                                 int baseHammingThreshold = 10, int maxKeptPerWindow = 40, double windowSeconds = 3600,
                                 double adaptiveFactor = 1.5, int maxRaises = 8);

    // Updates the memory; called under the sampler's lock.
    bool shouldKeep(double timestamp, std::uint64_t hash);

    int currentThreshold() const;
    qsizetype keptCountInWindow() const { return m_keptInWindow.size(); }
    int raises() const { return m_raises; }

    double candidateInterval = 3;
    double minKeepInterval = 10;
    int baseHammingThreshold = 10;
    int maxKeptPerWindow = 40;
    double windowSeconds = 3600;
    double adaptiveFactor = 1.5;
    int maxRaises = 8;

    friend bool operator==(const FrameSamplingPolicy&, const FrameSamplingPolicy&) = default;

private:
    std::optional<double> m_lastCandidateAt;
    std::optional<double> m_lastKeptAt;
    std::optional<std::uint64_t> m_lastKeptHash;
    QList<double> m_keptInWindow;
    int m_raises = 0;
};
