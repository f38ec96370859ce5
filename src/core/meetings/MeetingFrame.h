#pragma once

#include <QImage>

// One captured video frame; seconds since the first complete frame of the capture.
struct MeetingFrame
{
    QImage image;
    double seconds = 0;
};
