// Cost of the meme library: a full load of 300 memes (a third of them 60-frame GIFs) with every image
// decoded, the change check that runs on each coordinator refresh and classification when nothing changed,
// and the memory the loaded frames take.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QCoroTask>

#include "memes/MemeLibrary.h"
#include "support/MemeFixtures.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"

namespace {

constexpr int memeCount = 300;
constexpr int gifFrames = 60;

// One folder for the whole program: 100 GIFs (96 x 96, 60 frames), 100 PNGs (256 x 256) and 100 JPEGs
// (640 x 480, decoded down to 512 x 384).
const TempDir& library()
{
    // The lambda runs on the first call and later calls get the same folder, so both benchmarks
    // load the same files. Each of them calls library() ahead of its timed loop, which keeps the
    // encoding and writing of the fixtures out of the results.
    static const TempDir dir = [] {
        TempDir d;
        QDir().mkpath(d.file("memes"));
        // Each kind is encoded once and the same bytes are written under 100 names. The
        // parentheses matter: they make a list of 60 entries of value 4, where braces would make a
        // list of the two numbers 60 and 4.
        const QByteArray gif = MemeFixtures::gif(96, 96, QList<int>(gifFrames, 4));
        const QByteArray png = MemeFixtures::png(256, 256, Qt::darkCyan);
        const QByteArray jpeg = MemeFixtures::jpegWithOrientation(640, 480, 1);
        const auto emotions = MemeEmotions::allCases();
        QJsonArray entries;
        for (int i = 0; i < memeCount; ++i) {
            const int kind = i % 3;
            // The number is padded to three digits and the remainder picks the extension: 7 % 3 is
            // 1, so entry 7 is "meme-007.png".
            const QString name = QStringLiteral("meme-%1.%2")
                                     .arg(i, 3, 10, QLatin1Char('0'))
                                     .arg(kind == 0   ? QStringLiteral("gif")
                                          : kind == 1 ? QStringLiteral("png")
                                                      : QStringLiteral("jpg"));
            d.write(QStringLiteral("memes/") + name, kind == 0 ? gif : kind == 1 ? png : jpeg);
            entries.append(QJsonObject{
                {"file", name}, {"emotions", QJsonArray{MemeEmotions::rawValue(emotions[i % emotions.size()])}}});
        }
        d.write(QStringLiteral("memes/memes.json"), QJsonDocument(QJsonObject{{"memes", entries}}).toJson());
        return d;
    }();
    return dir;
}

// Adds up the pixel bytes of each frame of each meme. Frames that shared one pixel buffer would be
// counted once per frame.
double frameBytes(const MemeLibrary& memes)
{
    double bytes = 0;
    for (const Meme& meme : memes.memes())
        for (const QImage& frame : meme.animation.frames())
            bytes += double(frame.sizeInBytes());
    return bytes;
}

void BM_LoadLibrary(benchmark::State& state)
{
    const QString folder = library().file(QStringLiteral("memes"));
    // Read after library() has built the folder, so memory used for making the fixtures is not
    // counted as growth.
    const double rssBefore = BenchProcess::statusKilobytes("VmRSS:");
    double loadedRss = 0;
    double bytes = 0;
    qsizetype loaded = 0;
    for (auto _ : state) {
        // A new library per iteration makes each reload a full one; its destruction at the end of
        // the body is timed too.
        MemeLibrary memes(folder, std::nullopt);
        QCoro::waitFor(memes.reload());
        loaded = memes.count();
        bytes = frameBytes(memes);
        // Has to be read while `memes` still exists, because its frames go away with it at the end
        // of the iteration.
        loadedRss = BenchProcess::statusKilobytes("VmRSS:");
    }
    state.counters["memes"] = double(loaded);
    state.counters["frameMiB"] = bytes / (1024 * 1024);
    // The status values are in kilobytes, so one division by 1024 gives MiB, while the frame total
    // above is in bytes and needs two. The peak below covers the whole life of the process,
    // including whatever ran before this benchmark.
    state.counters["rssGrowthMiB"] = (loadedRss - rssBefore) / 1024;
    state.counters["peakRssMiB"] = BenchProcess::statusKilobytes("VmHWM:") / 1024;
}

void BM_ReloadIfChangedUnchanged(benchmark::State& state)
{
    MemeLibrary memes(library().file(QStringLiteral("memes")), std::nullopt);
    // The full load stays outside the loop, so each timed call finds a library that is already
    // loaded and a folder nobody has touched.
    QCoro::waitFor(memes.reload());
    for (auto _ : state)
        QCoro::waitFor(memes.reloadIfChanged());
    state.counters["memes"] = double(memes.count());
}

} // namespace

// Wall time is used because the CPU time of the benchmark's own thread leaves out waiting and work
// done on other threads.
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReloadIfChangedUnchanged)->Unit(benchmark::kMicrosecond);
