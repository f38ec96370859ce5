#pragma once

#include <QString>

// The state of a meeting capture.
struct MeetingCaptureState
{
    enum class Kind
    {
        idle,
        recording,
        // The stream runs but no complete frame arrived for more than the stall threshold.
        stalled,
        // The stream stopped with an error; `message` is its description.
        failed
    };

    Kind kind = Kind::idle;
    QString message;

    static MeetingCaptureState idle() { return {Kind::idle, {}}; }
    static MeetingCaptureState recording() { return {Kind::recording, {}}; }
    static MeetingCaptureState stalled() { return {Kind::stalled, {}}; }
    static MeetingCaptureState failed(QString message) { return {Kind::failed, std::move(message)}; }

    friend bool operator==(const MeetingCaptureState&, const MeetingCaptureState&) = default;
};
