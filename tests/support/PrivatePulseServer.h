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
    // Stops the daemon (SIGSTOP) as a hung sound server is: it keeps its socket, and connections to it are made but
    // never answered, until it is resumed (SIGCONT). Ending the server resumes it too.
    bool pause();
    bool resume();
    // Connections made to the socket that the daemon has not taken yet, as a paused daemon leaves them.
    int waitingConnections() const;

private:
    PrivatePulseServer() = default;
    bool launch();

    QString socketPath() const;

    QTemporaryDir m_runtime;
    QProcess m_daemon;
    bool m_paused = false;
};
