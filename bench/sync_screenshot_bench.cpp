// Cost of one cloud sync pass over the 16 data files at the 2 MiB limit against a local HTTP server (pushing all,
// pulling all), and of a screenshot's image step: a 4K grab scaled to 1568 pixels and encoded as JPEG, plus the X
// grab itself when a display is named by QUILLMERE_TEST_X11_DISPLAY. Each benchmark reports its peak resident
// memory above the level it started from ("peak_MiB"), measured by resetting the kernel's high-water mark; run one
// benchmark per process with MALLOC_MMAP_THRESHOLD_=131072 so freed large blocks leave the process and the next
// benchmark's peak is its own.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPainter>

#include <fstream>

#include "integrations/SyncLogic.h"
#include "integrations/SyncService.h"
#include "platform/ScreenCaptureService.h"
#include "platform/X11Display.h"
#include "support/FakeHttpServer.h"
#include "support/ProcessStats.h"
#include "support/TempDir.h"

namespace {

const QString key = QStringLiteral("bench-key");
// A fixed instant passed to the sync passes as the current time, so they do not depend on the wall
// clock.
const QDateTime t0(QDate(2026, 12, 13), QTime(16, 7, 22), Qt::UTC);

// Peak resident memory of the benchmark's own run, above where it started.
class PeakMemory
{
public:
    // Takes the baseline, so construct it after any setup whose memory should not count and before
    // the loop being measured.
    PeakMemory()
    {
        // The temporary stream is flushed and closed at the end of this statement, so the reset
        // has happened before the baseline is read below. If the write fails, VmHWM still holds
        // the peak of earlier work.
        std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to the current VmRSS
        m_start = BenchProcess::statusKilobytes("VmRSS:");
    }
    void report(benchmark::State& state) const
    {
        // Both values are in kilobytes: a start of 51200 and a high-water mark of 84992 give 33792
        // / 1024 = 33 MiB. Call it after the loop, since later growth is not seen.
        state.counters["peak_MiB"] = (BenchProcess::statusKilobytes("VmHWM:") - m_start) / 1024.0;
    }

private:
    double m_start = 0;
};

// A blob of the largest size the service allows, filled with lowercase letters. Seed 0 gives a, h,
// o, v, c and so on, repeating after 26 bytes; seeds 0 to 15 give different contents, so no two
// files are alike.
QByteArray blob(int seed)
{
    // Skipping initialization is fine because the loop writes each byte before the array is
    // returned.
    QByteArray bytes(int(SyncService::maxBlobBytes), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + (i * 7 + seed) % 26);
    return bytes;
}

// Turns an exception from the pass into false, so the benchmark can mark itself as failed instead
// of being ended by it. The time and directory are taken by value and live in the coroutine frame;
// the service is a plain pointer and must outlive the task.
QCoro::Task<bool> runPass(SyncService* service, QDateTime now, QString directory)
{
    try {
        auto task = service->sync(now, directory, key);
        co_await task;
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

void BM_SyncPushSixteenFiles(benchmark::State& state)
{
    TempDir data;
    for (int i = 0; i < SyncLogic::syncableNames().size(); ++i)
        data.write(SyncLogic::syncableNames()[i], blob(i));
    FakeHttpServer server;
    qint64 received = 0;
    // Answers a GET with an empty list, so the server appears to hold nothing. Other requests
    // count as uploads, and their body sizes add up over all iterations, which is the total
    // SetBytesProcessed expects.
    server.setHandler([&received](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (request.method == "GET")
            return FakeResponse::json("[]");
        received += request.body.size();
        return FakeResponse::withStatus(204);
    });
    QNetworkAccessManager session;
    MarketConfig market;
    market.backendBaseUrl = server.url(QStringLiteral("/v1")).toString();

    // Started once the files are written and the server is set up, so their memory belongs to the
    // baseline.
    PeakMemory peak;
    for (auto _ : state) {
        SyncService service(std::nullopt, &session, market); // nothing recorded yet: every file is pushed
        // The count is checked as well as the result, so a pass that ends without an error but
        // covers fewer or more than 16 files is not accepted as a valid measurement.
        if (!QCoro::waitFor(runPass(&service, t0, data.path())) || service.state().blobCount != 16)
            state.SkipWithError("pass failed");
    }
    peak.report(state);
    state.SetBytesProcessed(received);
}

void BM_SyncPullSixteenFiles(benchmark::State& state)
{
    QMap<QString, QByteArray> blobs;
    for (int i = 0; i < SyncLogic::syncableNames().size(); ++i)
        blobs.insert(SyncLogic::syncableNames()[i], blob(i));
    FakeHttpServer server;
    qint64 sent = 0;
    // Chooses the answer by the last path segment: "manifest" lists each blob's name and size, and
    // another segment is looked up as a file name. An unknown name yields an empty body and adds
    // nothing to `sent`.
    server.setHandler([&blobs, &sent](const FakeRequest& request) -> std::optional<FakeResponse> {
        const QString name = request.path.section(QLatin1Char('/'), -1);
        if (name == QLatin1String("manifest")) {
            QJsonArray entries;
            for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
                entries.append(QJsonObject{{"name", it.key()}, {"size", double(it->size())}});
            return FakeResponse::json(QJsonDocument(entries).toJson());
        }
        sent += blobs.value(name).size();
        return FakeResponse::text(blobs.value(name));
    });
    QNetworkAccessManager session;
    MarketConfig market;
    market.backendBaseUrl = server.url(QStringLiteral("/v1")).toString();

    // The blobs the server hands out live in this process, so they must exist before the baseline
    // is taken or they would count as the pass's own memory.
    PeakMemory peak;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder per iteration, since files pulled by the previous pass would otherwise be
        // there already and change the work. It is declared before the service and so outlives it.
        TempDir data; // nothing local: every file is pulled, without backups
        state.ResumeTiming();
        SyncService service(std::nullopt, &session, market);
        if (!QCoro::waitFor(runPass(&service, t0, data.path())) || service.state().blobCount != 16)
            state.SkipWithError("pass failed");
    }
    peak.report(state);
    state.SetBytesProcessed(sent);
}

// Draws the source picture: a smooth gradient with 90 lines of small text, at y = 20, 44 and so on
// to 2156. Drawing text needs a running QGuiApplication.
QImage screen4K()
{
    QImage image(3840, 2160, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3840, 2160);
    gradient.setColorAt(0, QColor(30, 60, 120));
    gradient.setColorAt(1, QColor(240, 220, 200));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::black);
    QFont font;
    font.setPixelSize(18);
    painter.setFont(font);
    for (int y = 20; y < 2160; y += 24)
        painter.drawText(10, y,
                         QStringLiteral("Line %1 of a document on a 4K screen, with ordinary text on it").arg(y));
    return image;
}

void BM_ScreenshotScaleAndEncode4K(benchmark::State& state)
{
    PeakMemory peak; // the 4K source (31.6 MiB) counts: a real grab holds it too
    const QImage grab = screen4K();
    // Computed once outside the loop, so the timing covers encodeCapture alone; the result is
    // reported as the width and height counters.
    const QSize target = ScreenCaptureService::captureSize(grab.size(), 1.0);
    qint64 jpegBytes = 0;
    for (auto _ : state) {
        const auto jpeg = ScreenCaptureService::encodeCapture(grab, target);
        if (!jpeg)
            state.SkipWithError("encoding failed");
        else
            jpegBytes = jpeg->size();
    }
    peak.report(state);
    state.counters["jpeg_KiB"] = double(jpegBytes) / 1024.0;
    state.counters["width"] = target.width();
    state.counters["height"] = target.height();
}

void BM_X11GrabScreen(benchmark::State& state)
{
    const QString name = qEnvironmentVariable("QUILLMERE_TEST_X11_DISPLAY");
    // An unset name and a display that cannot be opened both end up as null and share the skip
    // below.
    const auto display = name.isEmpty() ? nullptr : X11Display::open(name);
    if (!display) {
        state.SkipWithError("no X display (set QUILLMERE_TEST_X11_DISPLAY)");
        // After SkipWithError the state yields no iterations, so this loop ends at once.
        for (auto _ : state) {
        }
        return;
    }
    const QRect screen(QPoint(0, 0), display->screenSize());
    // Taken after the display is opened, so the connection is in the baseline while the grabbed
    // image counts towards the peak.
    PeakMemory peak;
    for (auto _ : state)
        benchmark::DoNotOptimize(display->grabRect(screen));
    peak.report(state);
    state.counters["width"] = screen.width();
    state.counters["height"] = screen.height();
}

void BM_X11CaptureEndToEnd(benchmark::State& state)
{
    const QString name = qEnvironmentVariable("QUILLMERE_TEST_X11_DISPLAY");
    // Opening the display here is just a probe whose result is not kept; the service is given the
    // name through its options.
    if (name.isEmpty() || !X11Display::open(name)) {
        state.SkipWithError("no X display (set QUILLMERE_TEST_X11_DISPLAY)");
        for (auto _ : state) {
        }
        return;
    }
    ScreenCaptureService::Options options;
    options.displayName = name;
    ScreenCaptureService service(options);
    // Gives the JPEG size, or -1 on an exception, which no real size can equal. The captured
    // reference lives in the lambda object and not in the coroutine frame, so the lambda is kept
    // in a variable that outlives each task.
    auto once = [&service]() -> QCoro::Task<qint64> {
        try {
            auto task = service.captureForCurrentContext({});
            const CapturedScreenshot shot = co_await task;
            co_return shot.jpegData.size();
        } catch (const std::exception&) {
            co_return -1;
        }
    };
    PeakMemory peak;
    for (auto _ : state)
        if (QCoro::waitFor(once()) < 0)
            state.SkipWithError("capture failed");
    peak.report(state);
}

} // namespace

// Wall time is used because a pass also waits for network replies, which CPU time would leave out;
// the bytes per second are then based on it too.
BENCHMARK(BM_SyncPushSixteenFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncPullSixteenFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScreenshotScaleAndEncode4K)->Unit(benchmark::kMillisecond)->UseRealTime();
// The X server does its share of a grab in its own process, so only wall time includes it.
BENCHMARK(BM_X11GrabScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_X11CaptureEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
