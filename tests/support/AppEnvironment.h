#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include "platform/X11Display.h"

class FakeHttpServer;
struct FakeRequest;
struct FakeResponse;
class TempDir;

// Writes market.json into `folder` for the managed route with every endpoint on the loopback server; returns its
// path (what MARKET_CONFIG_PATH names).
QString writeLoopbackMarketConfig(const TempDir& folder, const FakeHttpServer& server);

// A coordinator's environment with every cloud lane and the notes service on the loopback server: the market.json
// above and a cloud key.
QProcessEnvironment loopbackCloudEnvironment(const TempDir& folder, const FakeHttpServer& server);

// A notes service on the loopback server: each chunk is summarised to nothing of its own and the merge answers
// `mergedNotes`.
std::function<std::optional<FakeResponse>(const FakeRequest&)> meetingNotesService(const QString& mergedNotes);

// The notes service's answer carrying `text` as the model's output.
QByteArray notesAnswer(const QString& text);

// The environment for starting the real program on an X display with every endpoint on the loopback server: the
// managed route through a market.json written into `home` (its backend the server), a cloud key, the data folder
// under home/data, configuration and cache under home too.
QProcessEnvironment appEnvironment(const QString& displayName, const FakeHttpServer& server, const TempDir& home);

// The running program's own top-level windows that the window manager shows.
QList<X11Display::WindowId> shownWindowsOf(const X11Display& display, qint64 pid);

// The program's shown window that is neither the chat panel nor the setup assistant: the buddy; 0 while there is
// none.
X11Display::WindowId buddyWindowOf(const X11Display& display, qint64 pid);
