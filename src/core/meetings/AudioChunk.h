#pragma once

#include <QByteArray>

// One encoded audio window of a meeting.
struct AudioChunk
{
    qint64 index = 0;
    double startSeconds = 0;
    // For a stretched or final window, the end of the recording.
    double endSeconds = 0;
    // A complete M4A file; empty when the window had no audio or encoding failed.
    QByteArray m4aData;

    friend bool operator==(const AudioChunk&, const AudioChunk&) = default;
};
