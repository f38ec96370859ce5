/*
 * Builds the surroundings for tests that run the program or its services against a loopback
 * server, and finds the program's windows on an X display. Both environment builders first write
 * market.json into the given folder and then point MARKET_CONFIG_PATH at it, so the folder must
 * outlast the process that reads it.
 */
#include "support/AppEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "support/FakeHttpServer.h"
#include "support/TempDir.h"

QString writeLoopbackMarketConfig(const TempDir& folder, const FakeHttpServer& server)
{
    // A single arg call replaces each %1, so all three addresses share the server's base.
    folder.write("market.json", QStringLiteral(R"({"appcastUrl":"%1/appcast.xml","backendBaseUrl":"%1/v1",)"
                                               R"("downloadUrl":"%1/d","managedLibrarianModelID":"m",)"
                                               R"("managedMainModelID":"m","managedVisionModelID":"m"})")
                                    .arg(server.baseUrl().toString())
                                    .toUtf8());
    return folder.file("market.json");
}

QProcessEnvironment loopbackCloudEnvironment(const TempDir& folder, const FakeHttpServer& server)
{
    // Starts empty and inherits nothing from the machine, unlike appEnvironment, which begins with
    // the system's variables.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MARKET_CONFIG_PATH"), writeLoopbackMarketConfig(folder, server));
    environment.insert(QStringLiteral("QUILLMERE_CLOUD_KEY"), QStringLiteral("test-key"));
    return environment;
}

std::function<std::optional<FakeResponse>(const FakeRequest&)> meetingNotesService(const QString& mergedNotes)
{
    // The notes are captured by value because the handler runs after this function has returned.
    return [mergedNotes](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (!request.path.endsWith("notes/completions"))
            return std::nullopt;
        // A body that is not JSON has no kind, so it gets the empty answer. For a merge the answer
        // is JSON inside JSON: the compact notes object becomes the string in text.
        if (QJsonDocument::fromJson(request.body).object().value("kind").toString() == "merge")
            return FakeResponse::json(notesAnswer(
                QString::fromUtf8(QJsonDocument(QJsonObject{{"notes", mergedNotes}}).toJson(QJsonDocument::Compact))));
        return FakeResponse::json(notesAnswer("{}"));
    };
}

QByteArray notesAnswer(const QString& text)
{
    return QJsonDocument(QJsonObject{{"text", text}}).toJson();
}

QProcessEnvironment appEnvironment(const QString& displayName, const FakeHttpServer& server, const TempDir& home)
{
    const QString base = server.baseUrl().toString();
    const QString marketConfig = writeLoopbackMarketConfig(home, server);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program picks its platform itself.
    env.remove("QT_QPA_PLATFORM");
    // Removed so that a Wayland session on the test machine cannot draw the program away from the
    // X display set next.
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", displayName);
    env.insert("XDG_DATA_HOME", home.file("data"));
    env.insert("XDG_CONFIG_HOME", home.file("config"));
    env.insert("XDG_CACHE_HOME", home.file("cache"));
    env.insert("MARKET_CONFIG_PATH", marketConfig);
    env.insert("QUILLMERE_CLOUD_KEY", "test-key");
    env.insert("MAIN_MODEL_BASE_URL", base + "/v1");
    // Turns off leak detection in AddressSanitizer builds; its other checks stay on.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}

QList<X11Display::WindowId> shownWindowsOf(const X11Display& display, qint64 pid)
{
    QList<X11Display::WindowId> out;
    for (X11Display::WindowId window : display.clientWindows()) {
        // A window can be listed without being viewable, so both the owner and the visibility are
        // checked.
        if (display.windowPid(window) == pid && display.isViewable(window))
            out << window;
    }
    return out;
}

X11Display::WindowId buddyWindowOf(const X11Display& display, qint64 pid)
{
    for (X11Display::WindowId window : shownWindowsOf(display, pid)) {
        const QString title = display.windowTitle(window);
        // The setup title is matched by its beginning, so text after it does not matter. The first
        // window left over is returned.
        if (title != QLatin1String("Quillmere Chat") && !title.startsWith(QLatin1String("Quillmere Setup")))
            return window;
    }
    return 0;
}
