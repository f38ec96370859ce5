#pragma once

#include <QString>

// What the note taker is doing.
struct NoteTakerState
{
    enum class Kind
    {
        idle,
        recording,
        // Chunk number `chunk` (index + 1) of `of` (the highest seen so far) is being turned into notes; during the
        // merge both are the number of chunk notes.
        processing,
        done,
        failed
    };

    Kind kind = Kind::idle;
    int chunk = 0;
    int of = 0;
    QString message;

    static NoteTakerState idle() { return {}; }
    static NoteTakerState recording() { return {Kind::recording, 0, 0, {}}; }
    static NoteTakerState processing(int chunk, int of) { return {Kind::processing, chunk, of, {}}; }
    static NoteTakerState done() { return {Kind::done, 0, 0, {}}; }
    static NoteTakerState failed(QString message) { return {Kind::failed, 0, 0, std::move(message)}; }

    friend bool operator==(const NoteTakerState&, const NoteTakerState&) = default;
};

// The snapshot the coordinator publishes while a meeting runs.
struct NoteTakerProgress
{
    NoteTakerState state;
    double elapsedSeconds = 0;
    bool isStalled = false;
    bool isTabMismatched = false;

    friend bool operator==(const NoteTakerProgress&, const NoteTakerProgress&) = default;
};
