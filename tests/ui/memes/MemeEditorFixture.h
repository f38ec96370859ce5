/*
 * Backs the editor tests with a real coordinator and real files on disk. A test fills the memes
 * folder through `library`, or through `writeFile` followed by `reload`, and then asks for an
 * `editor` over the loaded entries. The editor borrows the coordinator, so it must be destroyed
 * before the fixture.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include <QCoroTask>

#include "coordinator/AppCoordinator.h"
#include "memes/MemeLibraryEditorView.h"
#include "platform/LibzipPackArchiver.h"
#include "support/FakeHttpServer.h"
#include "support/LoopbackCoordinator.h"
#include "support/MemeFixtures.h"
#include "support/ScriptedPanels.h"
#include "support/TempDir.h"
#include "util/Clock.h"

// A coordinator over a fresh data folder whose memes folder the test fills; nothing is started, and every
// endpoint is the loopback server.
struct MemeEditorFixture
{
    MemeEditorFixture()
    {
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
        options.memePackArchiver = std::make_shared<LibzipPackArchiver>();
        coordinator = std::make_unique<AppCoordinator>(options);
        // Dropped image data passes through this folder; when it is missing the editor reports the
        // drop as unreadable.
        QDir().mkpath(temporary.path());
    }

    QString memes() const { return data.file(QStringLiteral("memes")); }
    QString meme(const QString& name) const { return QDir(memes()).filePath(name); }

    void writeFile(const QString& path, const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    // Writes images and the user manifest, then loads the library as the coordinator's start-up does.
    void library(const QList<std::pair<QString, QStringList>>& entries, const QByteArray& image = {})
    {
        QJsonArray list;
        for (const auto& [file, tags] : entries) {
            // Only a null `image` selects the default PNG; its bytes are written whatever the
            // extension, so "cat.gif" holds a PNG too.
            writeFile(meme(file), image.isNull() ? MemeFixtures::png(40, 30) : image);
            list.append(QJsonObject{{"file", file}, {"emotions", QJsonArray::fromStringList(tags)}});
        }
        writeFile(meme(QStringLiteral("memes.json")), QJsonDocument(QJsonObject{{"memes", list}}).toJson());
        reload();
    }

    // Spins the event loop until the task ends, so entries are loaded on return.
    void reload() { QCoro::waitFor(coordinator->reloadMemeLibrary()); }

    std::unique_ptr<MemeLibraryEditorView> editor()
    {
        MemeLibraryEditorView::Options options;
        options.panels = panels;
        options.temporaryDirectory = temporary.path();
        auto view = std::make_unique<MemeLibraryEditorView>(coordinator.get(), nullptr, options);
        // Child widgets report `isVisible()` only once their window is shown.
        view->show();
        return view;
    }

    FakeHttpServer server;
    TempDir data;
    TempDir temporary;
    FakeClock clock;
    // Shared with each editor, so an `answer` set after opening still takes effect.
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    // Declared last to be destroyed first, while the clock its options point to still exists.
    std::unique_ptr<AppCoordinator> coordinator;
};
