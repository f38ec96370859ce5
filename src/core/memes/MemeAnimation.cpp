/*
 * Maps elapsed time to a frame of a looping animation, using durations in seconds checked once on
 * construction.
 */
#include "memes/MemeAnimation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

MemeAnimation::MemeAnimation(QList<QImage> frames, QList<double> durations)
    : m_frames(std::move(frames)), m_durations(std::move(durations))
{
    if (m_frames.isEmpty() || m_frames.size() != m_durations.size())
        throw std::invalid_argument("an animation needs one duration per frame and at least one frame");
    double sum = 0;
    for (double d : m_durations)
        sum += d;
    // The floor keeps fmod() in frame() from dividing by 0 when all durations are 0.
    m_totalDuration = std::max(sum, 0.001);
}

const QImage& MemeAnimation::frame(double elapsed) const
{
    if (m_frames.size() < 2)
        return m_frames.first();
    const double t = std::fmod(elapsed, m_totalDuration);
    double running = 0;
    for (qsizetype i = 0; i < m_durations.size(); ++i) {
        running += m_durations[i];
        // Strictly greater, so a boundary belongs to the next frame. With durations 0.1 and 0.2,
        // elapsed 0.35 wraps to 0.05 and gives the first frame.
        if (running > t)
            return m_frames[i];
    }
    return m_frames.last();
}
