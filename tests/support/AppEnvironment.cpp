#include "support/AppEnvironment.h"

#include "support/FakeHttpServer.h"
#include "support/TempDir.h"

QProcessEnvironment appEnvironment(const QString& displayName, const FakeHttpServer& server, const TempDir& home)
{
    const QString base = server.baseUrl().toString();
    home.write("market.json", QStringLiteral(R"({"appcastUrl":"%1/appcast.xml","backendBaseUrl":"%1/v1",)"
                                             R"("downloadUrl":"%1/d","managedLibrarianModelID":"m",)"
                                             R"("managedMainModelID":"m","managedVisionModelID":"m"})")
                                  .arg(base)
                                  .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program picks its platform itself.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.insert("DISPLAY", displayName);
    env.insert("XDG_DATA_HOME", home.file("data"));
    env.insert("XDG_CONFIG_HOME", home.file("config"));
    env.insert("XDG_CACHE_HOME", home.file("cache"));
    env.insert("MARKET_CONFIG_PATH", home.file("market.json"));
    env.insert("QUILLMERE_CLOUD_KEY", "test-key");
    env.insert("MAIN_MODEL_BASE_URL", base + "/v1");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
}
