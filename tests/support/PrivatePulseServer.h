#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A PulseAudio daemon of one test's own, with a null sink, in a runtime folder of its own (as test.sh starts the
// suite's): for a test that ends the sound server, which must never be the one the other tests share.
class PrivatePulseServer
{
public:
    // Nothing when pulseaudio is not installed or the daemon did not start.
    static std::unique_ptr<PrivatePulseServer> start();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // "unix:<folder>/native", as PULSE_SERVER takes it.
    QString address() const;
    // Ends the daemon with the signal (SIGTERM, SIGKILL) and waits until it has gone.
    bool end(int signal);
    // A new daemon at the same address, as after a restart of the sound server.
    bool restart();

private:
    PrivatePulseServer() = default;
    bool launch();

    QTemporaryDir m_runtime;
    QProcess m_daemon;
};
