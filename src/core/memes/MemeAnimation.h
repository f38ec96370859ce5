#pragma once

#include <QImage>
#include <QList>

// Decoded frames of one image and how long each stays on screen; a single frame is a still image.
class MemeAnimation
{
public:
    // frames and durations must be equally long and not empty (std::invalid_argument otherwise).
    MemeAnimation(QList<QImage> frames, QList<double> durations);

    const QList<QImage>& frames() const { return m_frames; }
    const QList<double>& durations() const { return m_durations; }
    // Sum of the durations, never below 0.001 so the loop arithmetic stays defined.
    double totalDuration() const { return m_totalDuration; }

    // The frame to draw `elapsed` seconds after the meme appeared; loops, and a negative or undefined time
    // gives the first or last frame.
    const QImage& frame(double elapsed) const;

private:
    QList<QImage> m_frames;
    QList<double> m_durations;
    double m_totalDuration = 0.001;
};
