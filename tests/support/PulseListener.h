#pragma once

#include <QString>
#include <QStringList>
#include <memory>

// Listens to a PulseAudio server on a thread of its own: which playback streams start and end, and how loud the
// default sink's monitor is, so a test can tell that a sound really reached the server.
class PulseListener
{
public:
    explicit PulseListener(const QString& server);
    ~PulseListener();
    PulseListener(const PulseListener&) = delete;
    PulseListener& operator=(const PulseListener&) = delete;

    // Connected, watching streams and recording the monitor.
    bool isReady() const;
    // The "media.name" of every playback stream that started since construction, in order.
    QStringList startedStreams() const;
    // Playback streams playing now.
    int playingStreams() const;
    // The largest sample magnitude (0..1) heard since the last reset, and in the latest block read.
    float peak() const;
    float latestPeak() const;
    void resetPeak();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
