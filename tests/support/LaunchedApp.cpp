/*
 * Runs the program as a child process and drives it from outside, by termination requests and X11
 * clicks. One QProcess serves successive runs, so start() can follow quit() or end(). A click
 * needs a started process, because the window is looked up by process id.
 */
#include "support/LaunchedApp.h"

#include <gtest/gtest.h>

#include <iostream>
#include <utility>

#include "support/AppEnvironment.h"
#include "support/TestWait.h"
#include "support/X11Input.h"

LaunchedApp::LaunchedApp(QString binary) : m_binary(std::move(binary)) {}

LaunchedApp::~LaunchedApp()
{
    end();
}

void LaunchedApp::end()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
}

bool LaunchedApp::start(const QString& displayName, const FakeHttpServer& server, const TempDir& home)
{
    m_process.setProcessEnvironment(appEnvironment(displayName, server, home));
    // Standard error goes straight through to the test's own, while standard output stays with the
    // QProcess.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(m_binary, {});
    return m_process.waitForStarted();
}

void LaunchedApp::quit()
{
    m_process.terminate();
    ASSERT_TRUE(m_process.waitForFinished(30000));
    EXPECT_EQ(m_process.exitCode(), 0);
}

X11Display::WindowId LaunchedApp::clickBuddy(X11Input& input) const
{
    return clickBuddyOf(input, m_process.processId());
}

X11Display::WindowId clickBuddyOf(X11Input& input, qint64 pid)
{
    X11Display::WindowId buddy = 0;
    if (!waitUntil([&] { return (buddy = buddyWindowOf(input.display(), pid)) != 0; }, 60000))
        return 0;
    // Let the buddy settle before the click, as a person would, and click where it is then.
    waitUntil([] { return false; }, 500);
    // The geometry is read after the pause, as the window may have moved. With top 100 and height
    // 90 the click lands at y 130.
    const QRect frame = input.geometry(buddy);
    input.click(QPoint(frame.center().x(), frame.top() + frame.height() / 3));
    return buddy;
}

void keepLogOf(QProcess& app, QString& log)
{
    QObject::connect(&app, &QProcess::readyReadStandardError, &app, [&app, &log] {
        const QByteArray bytes = app.readAllStandardError();
        std::cerr << bytes.constData();
        log += QString::fromUtf8(bytes);
    });
}
