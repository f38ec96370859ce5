#pragma once

#include <QProcess>
#include <QString>

#include "platform/X11Display.h"

class FakeHttpServer;
class TempDir;
class X11Input;

// The real program on a test display, every endpoint on the loopback server, its data, configuration and cache
// under a temporary home (appEnvironment). Ended when the helper goes, killed if it does not end in time.
class LaunchedApp
{
public:
    explicit LaunchedApp(QString binary);
    ~LaunchedApp();
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    // Starts it, or starts it again once it has ended; false when it did not start.
    [[nodiscard]] bool start(const QString& displayName, const FakeHttpServer& server, const TempDir& home);
    // Asks it to end as the session does, and expects it to end in time with status 0.
    void quit();
    // Ends it if it runs, killed if it does not end in time; the destructor does this too.
    void end();
    // Waits for its buddy, then clicks it as a person opens the chat panel; the buddy's window, 0 when none showed.
    X11Display::WindowId clickBuddy(X11Input& input) const;

    qint64 pid() const { return m_process.processId(); }

private:
    QString m_binary;
    QProcess m_process;
};

// Waits for the buddy of the program with that process id, then clicks it as a person opens the chat panel; the
// buddy's window, 0 when none showed.
X11Display::WindowId clickBuddyOf(X11Input& input, qint64 pid);

// Passes what `app` writes to its standard error on to the test's, and keeps it in `log` too (for what it said); set
// before the program starts. `log` must outlive the process's output.
void keepLogOf(QProcess& app, QString& log);
