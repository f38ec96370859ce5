#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Plays the buddy's own short sound effects through libcanberra on the PulseAudio server (PipeWire serves it too).
// The sounds are compiled into the program; since the sound server reads files, each is written once into a cache
// folder. Everything that talks to the server runs on a thread of its own, so a slow or missing server never holds
// up the interface: without one the player logs once and stays silent.
class CanberraSoundPlayer
{
public:
    // A line for the log; by default it is logged here.
    using Report = std::function<void(const QString& line)>;

    // cacheDirectory empty: "quillmere/sounds" in the user's cache folder. report may be called from any
    // thread.
    explicit CanberraSoundPlayer(QString cacheDirectory = {}, Report report = {});
    ~CanberraSoundPlayer();
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    // The names play() knows.
    static QStringList soundNames();

    // Starts the sound and returns at once; an unknown name plays nothing.
    void play(const QString& name);

    // Waits until every sound asked for has been handed to the server or given up; false on time-out.
    bool waitUntilIdle(int milliseconds);
    // Waits until, besides, every sound handed over has finished playing; false on time-out.
    bool waitUntilFinished(int milliseconds);

private:
    struct Worker;
    std::unique_ptr<Worker> m_worker;
};
