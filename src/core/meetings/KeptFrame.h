#pragma once

#include <QByteArray>

// A frame the sampler kept: its time (seconds since the first captured frame) and its JPEG bytes.
struct KeptFrame
{
    double seconds = 0;
    QByteArray jpegData;

    friend bool operator==(const KeptFrame&, const KeptFrame&) = default;
};
