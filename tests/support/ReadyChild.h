#pragma once

#include <functional>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

// A child process that sets something up, says whether it could, and then stays as it is until the object goes (it is
// killed then). `body` runs in the child: it calls `ready` once with whether its set-up holds (the child ends at once
// when it does not) and then keeps what it made alive, e.g. with pauseForever(). pid() is 0 when the child did not
// come up.
class ReadyChild
{
public:
    using Ready = std::function<void(bool)>;

    explicit ReadyChild(const std::function<void(const Ready&)>& body)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            body([&ready](bool up) {
                const char byte = up ? 1 : 0;
                if (::write(ready[1], &byte, 1) != 1 || !up)
                    ::_exit(3);
            });
            pauseForever();
        }
        ::close(ready[1]);
        char byte = 0;
        if (m_pid < 0 || ::read(ready[0], &byte, 1) != 1 || byte != 1)
            stop();
        ::close(ready[0]);
    }
    ~ReadyChild() { stop(); }
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;

    pid_t pid() const { return m_pid; }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

    [[noreturn]] static void pauseForever()
    {
        while (true)
            ::pause();
    }

private:
    pid_t m_pid = 0;
};
