// Cost of the meme library editor over 500 user memes (PNG, JPEG and GIF, every tenth a 4000 x 3000 picture):
// opening it (built, laid out and first painted; thumbnails decode on worker threads afterwards, so the time until
// the visible ones are in is a separate counter), and the refresh after one tag change (entries read again, sections
// updated, the visible part repainted), measured as GUI-thread CPU time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

#include <memory>

#include "coordinator/AppCoordinator.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryEditorView.h"
#include "memes/MemeThumbnailCache.h"
#include "support/LoopbackCoordinator.h"
#include "support/MemeFixtures.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Clock.h"

namespace {

constexpr int memeCount = 500;

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

// A photo-like picture, so the encoders do real work.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) & 0xFF));
    }
    return image;
}

struct Library
{
    Library()
    {
        const QImage big = picture(4000, 3000);
        const QByteArray bigJpeg = encoded(big, "jpeg");
        const QByteArray bigPng = encoded(big, "png");
        const QByteArray png = encoded(picture(320, 240), "png");
        const QByteArray jpeg = encoded(picture(640, 480), "jpeg");
        const QByteArray gif = MemeFixtures::gif(120, 90, QList<int>(12, 8));
        const auto emotions = MemeEmotions::allCases();
        QDir().mkpath(data.file("memes"));
        QJsonArray entries;
        for (int i = 0; i < memeCount; ++i) {
            const int kind = i % 3;
            const bool large = i % 10 == 0;
            const QString ext = kind == 0 ? "gif" : kind == 1 ? "png" : "jpg";
            const QString name = QStringLiteral("meme-%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(ext);
            data.write("memes/" + name, kind == 0   ? gif
                                        : kind == 1 ? (large ? bigPng : png)
                                                    : (large ? bigJpeg : jpeg));
            QJsonArray tags;
            // A few untagged ones wait in the inbox, some carry two tags.
            if (i % 17 != 0)
                tags.append(MemeEmotions::rawValue(emotions[i % emotions.size()]));
            if (i % 5 == 0)
                tags.append(MemeEmotions::rawValue(emotions[(i + 3) % emotions.size()]));
            entries.append(QJsonObject{{"file", name}, {"emotions", tags}});
        }
        data.write("memes/memes.json", QJsonDocument(QJsonObject{{"memes", entries}}).toJson());

        // Nothing listens on port 9: the editor never reaches a model.
        AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), "http://127.0.0.1:9", &clock);
        coordinator = std::make_unique<AppCoordinator>(options);
        QCoro::waitFor(coordinator->reloadMemeLibrary());
    }

    TempDir data;
    FakeClock clock;
    std::unique_ptr<AppCoordinator> coordinator;
};

Library& library()
{
    static Library shared;
    return shared;
}

std::unique_ptr<MemeLibraryEditorView> openEditor()
{
    auto editor = std::make_unique<MemeLibraryEditorView>(library().coordinator.get());
    editor->show();
    QCoreApplication::processEvents();
    // The first frame: what the user sees when the sheet appears.
    editor->grab();
    return editor;
}

void BM_OpenEditor(benchmark::State& state)
{
    library();
    double thumbnailsMs = 0;
    int decodes = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        auto editor = openEditor();
        state.PauseTiming();
        waitUntil([&] { return !editor->thumbnails().isBusy(); }, 60000);
        thumbnailsMs = double(wall.nsecsElapsed()) / 1e6;
        decodes = editor->thumbnails().decodesStarted();
        editor.reset();
        state.ResumeTiming();
    }
    state.counters["entries"] = double(library().coordinator->memeUserEntries().size());
    state.counters["visibleThumbnailsMs"] = thumbnailsMs;
    state.counters["decodes"] = decodes;
}

void BM_RefreshAfterTagChange(benchmark::State& state)
{
    auto editor = openEditor();
    waitUntil([&] { return !editor->thumbnails().isBusy(); }, 60000);
    const int decodesBefore = editor->thumbnails().decodesStarted();
    bool enabled = true;
    for (auto _ : state) {
        state.PauseTiming();
        // The change itself (the library saves and reloads on its own) is not the editor's cost.
        QCoro::waitFor(library().coordinator->setMemeTag("meme-001.png", MemeEmotion::smug, enabled));
        enabled = !enabled;
        state.ResumeTiming();
        editor->reloadEntries();
        QCoreApplication::processEvents();
        editor->grab();
    }
    state.counters["decodesDuringRefreshes"] = editor->thumbnails().decodesStarted() - decodesBefore;
}

} // namespace

BENCHMARK(BM_OpenEditor)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RefreshAfterTagChange)->Unit(benchmark::kMillisecond)->Iterations(10);
