// What the buddy costs while it lives on the desktop: a shown pet window on the virtual X server, left idle,
// asleep or working with "thinking…" under it as while a reply streams, for a while (QUILLMERE_BENCH_SECONDS,
// default 60), with the process's share of one core, the main thread's wake-ups and write calls (nearly all of them
// requests to the X server) a second and its resident memory as counters; beside it, in the same run, the smallest
// Qt window of its size repainted 15 times a second. Needs QUILLMERE_TEST_X11_DISPLAY (test.sh's Xvfb or any X
// server); run it once more with a compositor on that display (xcompmgr) for the other half of the picture. The
// sleeping buddy is also run at a device pixel ratio of 2 beside 1, each in a process of its own at the same time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "pet/DarorView.h"
#include "pet/PetWindowController.h"
#include "support/IdleRun.h"
#include "support/MinimalWindow.h"
#include "support/ProcessStats.h"

namespace {

using IdleRun::runEventLoop;

enum class Mode
{
    idleWithoutMask,
    idle,
    asleep,
    working
};

// A counter of the main thread's /proc/self/task/<tid>/<file> ("status" or "io"), summed over the keys.
double mainThreadCount(const char* file, std::initializer_list<const char*> keys)
{
    QFile f(QStringLiteral("/proc/self/task/%1/%2").arg(getpid()).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    double sum = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        for (const char* key : keys)
            if (line.startsWith(key))
                sum += line.mid(qstrlen(key)).trimmed().toDouble();
    return sum;
}

double mainThreadWakeups()
{
    return mainThreadCount("status", {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"});
}

double mainThreadWrites()
{
    return mainThreadCount("io", {"syscw:"});
}

// Runs the event loop for the sample and sets the counters of what it cost; returns its wall-clock seconds.
double sample(benchmark::State& state)
{
    const double wakeupsBefore = mainThreadWakeups();
    const double writesBefore = mainThreadWrites();
    const IdleRun::Spent spent = IdleRun::measure(IdleRun::measuredSeconds(60));
    state.SetIterationTime(spent.wallSeconds);
    state.counters["cpu_percent_of_core"] = spent.percentOfCore();
    state.counters["main_wakeups_per_s"] = (mainThreadWakeups() - wakeupsBefore) / spent.wallSeconds;
    state.counters["main_writes_per_s"] = (mainThreadWrites() - writesBefore) / spent.wallSeconds;
    state.counters["rss_mb"] = BenchProcess::residentMegabytes();
    return spent.wallSeconds;
}

void BM_MinimalWindow(benchmark::State& state)
{
    for (auto _ : state) {
        MinimalWindow window;
        window.show();
        runEventLoop(3);
        sample(state);
    }
}

void runPet(benchmark::State& state, Mode mode)
{
    for (auto _ : state) {
        PetWindowController pet;
        pet.setupPetWindow();
        pet.daror()->setSprite(MascotSprite::mouse());
        // How much of the still buddy's cost is the input mask.
        if (mode == Mode::idleWithoutMask)
            QObject::disconnect(pet.daror(), &DarorView::silhouetteChanged, &pet, nullptr);
        if (mode == Mode::asleep)
            pet.daror()->setSleepDelay(0);
        if (mode == Mode::working) {
            pet.daror()->setState(DarorState::working());
            pet.setLabel(QStringLiteral("thinking…"));
        }
        // Let it settle: the first frames, the sleep growth, the rain's fade-in.
        runEventLoop(3);

        const int repaintsBefore = pet.daror()->repaintRequests();
        const double seconds = sample(state);
        state.counters["repaints_per_s"] = (pet.daror()->repaintRequests() - repaintsBefore) / seconds;
        state.counters["sleep_amount"] = pet.daror()->model().sleepAmount();
    }
}

void BM_PetIdleWithoutMask(benchmark::State& state)
{
    runPet(state, Mode::idleWithoutMask);
}
void BM_PetIdle(benchmark::State& state)
{
    runPet(state, Mode::idle);
}
void BM_PetAsleep(benchmark::State& state)
{
    runPet(state, Mode::asleep);
}
void BM_PetWorking(benchmark::State& state)
{
    runPet(state, Mode::working);
}

// The sleeping buddy at a device pixel ratio of 2 beside the same at 1, and the minimal window at each before it: each
// ratio in a process of its own (Qt reads QT_SCALE_FACTOR as the application starts), both at once on the same display,
// so both meet the same load. Counters: each one's share of a core and the ratio of 2 to 1.
void BM_PetAsleepAtRatio2BesideRatio1(benchmark::State& state)
{
    const double seconds = IdleRun::measuredSeconds(60);
    for (auto _ : state) {
        const char* ratios[] = {"1", "2"};
        std::unique_ptr<QProcess> runs[2];
        QElapsedTimer wall;
        wall.start();
        for (int i = 0; i < 2; ++i) {
            runs[i] = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(ratios[i]));
            runs[i]->setProcessEnvironment(env);
            runs[i]->setProcessChannelMode(QProcess::SeparateChannels);
            runs[i]->start(QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--benchmark_filter=^(BM_MinimalWindow|BM_PetAsleep)/"),
                            QStringLiteral("--benchmark_format=json")});
        }
        // Each runs two samples with a few seconds of settling before each.
        const int most = int((2 * seconds + 60) * 1000);
        QHash<QString, double> cpu[2];
        for (int i = 0; i < 2; ++i) {
            if (!runs[i]->waitForFinished(most) || runs[i]->exitCode() != 0) {
                state.SkipWithError("a run at one ratio did not finish");
                return;
            }
            const QJsonArray benchmarks =
                QJsonDocument::fromJson(runs[i]->readAllStandardOutput()).object().value("benchmarks").toArray();
            for (const QJsonValue& b : benchmarks)
                cpu[i].insert(b[QStringLiteral("name")].toString().section(QLatin1Char('/'), 0, 0),
                              b[QStringLiteral("cpu_percent_of_core")].toDouble());
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const double pet1 = cpu[0].value(QStringLiteral("BM_PetAsleep"));
        const double pet2 = cpu[1].value(QStringLiteral("BM_PetAsleep"));
        const double minimal1 = cpu[0].value(QStringLiteral("BM_MinimalWindow"));
        const double minimal2 = cpu[1].value(QStringLiteral("BM_MinimalWindow"));
        state.counters["asleep_cpu_pct_at_1"] = pet1;
        state.counters["asleep_cpu_pct_at_2"] = pet2;
        state.counters["asleep_2_over_1"] = pet1 > 0 ? pet2 / pet1 : 0;
        state.counters["minimal_cpu_pct_at_1"] = minimal1;
        state.counters["minimal_cpu_pct_at_2"] = minimal2;
        state.counters["minimal_2_over_1"] = minimal1 > 0 ? minimal2 / minimal1 : 0;
    }
}

BENCHMARK(BM_MinimalWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetIdleWithoutMask)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetAsleep)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetWorking)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PetAsleepAtRatio2BesideRatio1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // As the program itself sends its window images (src/app/main.cpp).
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    return IdleRun::mainOnTestDisplay(argc, argv, "the pet window");
}
