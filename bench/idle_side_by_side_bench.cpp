// What the idle buddy costs beside the smallest Qt 6 window of its size repainted 15 times a second
// (bench/idle_minimal_window.cpp), both on the same X display at the same time: share of one core, wake-ups a second
// (context switches of all threads), resident memory, PSS and private dirty memory, shared libraries mapped, resident
// pages of the program's own code, each over a QUILLMERE_BENCH_SECONDS sample (default 30) after start and again after
// one chat turn, over a fresh folder (onboarding done) and over the benchmark memory, or again asleep, left alone past
// the sleep delay; and exec to the first frame on screen of each program, the real one over an empty data folder and
// over the benchmark memory. Every endpoint of the real program is a loopback fake server. Needs an X server with a
// window manager (QUILLMERE_TEST_X11_DISPLAY); bench/idle_measure.sh starts one and prints the figures side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/X11Display.h"
#include "support/DisplayBenchMain.h"
#include "support/AppEnvironment.h"
#include "support/FakeHttpServer.h"
#include "support/MappedFiles.h"
#include "support/ProcessStats.h"
#include "support/ModelStream.h"
#include "support/TempDir.h"
#include "support/WellUsedFolder.h"
#include "support/X11Input.h"

namespace {

const QString userText = QStringLiteral("How is my week looking");

double secondsFromEnvironment(const char* name, double fallback)
{
    const double value = qEnvironmentVariable(name).toDouble();
    return value > 0 ? value : fallback;
}

// A profiler wrapped around the real program (tools/hot-functions.sh) slows it many times over: the timeouts and the
// chat turn's pauses are stretched by this factor.
double timeScale()
{
    static const double scale = secondsFromEnvironment("QUILLMERE_BENCH_TIME_SCALE", 1);
    return scale;
}

// QUILLMERE_BENCH_WRAPPER: a command the real program runs under, such as valgrind with its options.
QStringList wrapperCommand()
{
    return QProcess::splitCommand(qEnvironmentVariable("QUILLMERE_BENCH_WRAPPER"));
}

void runEventLoopFor(double seconds)
{
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename Condition> bool waitFor(Condition condition, double seconds)
{
    const QDeadlineTimer deadline(qint64(seconds * timeScale() * 1000));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// ---- what /proc tells about a process

QByteArray readProc(qint64 pid, const QString& name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A "Key:   value kB" line of a /proc file, in kilobytes (or a plain count).
double field(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble();
    return 0;
}

int sharedLibrariesOf(qint64 pid)
{
    static const QRegularExpression library(QStringLiteral(R"(\.so(\.\d+)*$)"));
    int count = 0;
    for (const QString& path : mappedFiles(pid))
        count += library.match(path).hasMatch();
    return count;
}

struct Sample
{
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    double rssMB = 0;
    double pssMB = 0;
    double privateDirtyMB = 0;
    int libraries = 0;
    double ownCodeKB = 0;
};

// Resident pages of the executable mappings of `binary` in the process: how much of a program's own code start-up and
// use have faulted in.
double residentCodeKB(qint64 pid, const QString& binary)
{
    const QByteArray path = QFileInfo(binary).canonicalFilePath().toUtf8();
    static const QRegularExpression header(QStringLiteral(R"(^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \d+\s+(.*)$)"));
    double kb = 0;
    bool inCode = false;
    for (const QByteArray& line : readProc(pid, QStringLiteral("smaps")).split('\n')) {
        const QRegularExpressionMatch m = header.match(QString::fromUtf8(line));
        if (m.hasMatch())
            inCode = m.captured(1).contains('x') && m.captured(2).toUtf8() == path;
        else if (inCode && line.startsWith("Rss:"))
            kb += field(line, "Rss:");
    }
    return kb;
}

// Both processes over the same stretch of time.
std::pair<Sample, Sample> sampleSideBySide(qint64 a, const QString& binaryA, qint64 b, const QString& binaryB,
                                           double seconds)
{
    const auto beforeA = BenchProcess::threadCounters(a);
    const auto beforeB = BenchProcess::threadCounters(b);
    QElapsedTimer wall;
    wall.start();
    runEventLoopFor(seconds);
    const auto afterA = BenchProcess::threadCounters(a);
    const auto afterB = BenchProcess::threadCounters(b);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const auto sample = [elapsed](qint64 pid, const QString& binary,
                                  const QHash<qint64, BenchProcess::ThreadCounters>& before,
                                  const QHash<qint64, BenchProcess::ThreadCounters>& after) {
        // Per thread: the xcb reader and the other helper threads count as the main one does.
        const BenchProcess::ThreadCounters used = BenchProcess::spentSince(before, after);
        Sample s;
        s.cpuPercent = 100.0 * used.cpuNanoseconds / 1e9 / elapsed;
        s.wakeupsPerSecond = used.wakeups / elapsed;
        s.rssMB = field(readProc(pid, QStringLiteral("status")), "VmRSS:") / 1024;
        const QByteArray rollup = readProc(pid, QStringLiteral("smaps_rollup"));
        s.pssMB = field(rollup, "Pss:") / 1024;
        s.privateDirtyMB = field(rollup, "Private_Dirty:") / 1024;
        s.libraries = sharedLibrariesOf(pid);
        s.ownCodeKB = residentCodeKB(pid, binary);
        return s;
    };
    return {sample(a, binaryA, beforeA, afterA), sample(b, binaryB, beforeB, afterB)};
}

// ---- the two programs

// The minimal window and the buddy both paint the default mouse's fur colour; a frame on screen shows it.
bool furOnScreen(const X11Display& display, X11Display::WindowId window)
{
    const QImage shot = display.grabRect(display.windowGeometry(window));
    const QRgb fur = qRgb(150, 142, 140) & 0xffffff;
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            count += (line[x] & 0xffffff) == fur;
    }
    return count >= 50;
}

class Program
{
public:
    // Starts it and waits for its first frame on screen; firstFrameSeconds stays negative when none came.
    Program(const QString& binary, const QProcessEnvironment& env, const X11Display& display,
            const QStringList& wrapper = {})
    {
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        if (wrapper.isEmpty())
            m_process.start(binary, {});
        else
            m_process.start(wrapper.first(), wrapper.mid(1) << binary);
        if (!m_process.waitForStarted())
            return;
        const qint64 pid = m_process.processId();
        waitFor(
            [&] {
                if (m_process.state() != QProcess::Running)
                    return true;
                window = buddyWindowOf(display, pid);
                if (window && furOnScreen(display, window))
                    firstFrameSeconds = double(timer.nsecsElapsed()) / 1e9;
                return firstFrameSeconds >= 0;
            },
            30);
    }

    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(int(10000 * timeScale())))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    qint64 pid() const { return m_process.processId(); }

    double firstFrameSeconds = -1;
    X11Display::WindowId window = 0;

private:
    QProcess m_process;
};

QProcessEnvironment minimalEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", benchDisplayName());
    return env;
}

// The real program in `home`, its data folder home/data/TobbinDaror, every endpoint on the server.
QProcessEnvironment programEnvironment(const FakeHttpServer& server, const TempDir& home)
{
    QProcessEnvironment env = appEnvironment(benchDisplayName(), server, home);
    env.remove("ASAN_OPTIONS");
    env.insert("QUILLMERE_CLOUD_KEY", "bench-key");
    // No session bus: no keyring, and no bus started on the display for the program.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return env;
}

enum class Folder
{
    empty,
    fresh,
    benchmarkMemory
};

// Fills home/data/TobbinDaror: nothing, a settings file with onboarding done, or the benchmark memory.
void prepare(const TempDir& home, Folder folder)
{
    const QString data = home.file("data/TobbinDaror");
    QDir().mkpath(data);
    if (folder == Folder::fresh) {
        home.write("data/TobbinDaror/settings.json",
                   QJsonDocument(QJsonObject{{"hasCompletedOnboarding", true}}).toJson());
    } else if (folder == Folder::benchmarkMemory) {
        static TempDir master;
        static bool written = false;
        if (!written) {
            BenchMemory::writeWellUsedFolder(master.file("TobbinDaror"), QDateTime::currentDateTimeUtc().addSecs(-3600),
                                             true);
            written = true;
        }
        BenchMemory::copyFolder(master.file("TobbinDaror"), data);
    }
}

// ---- exec to first frame

void firstFrame(benchmark::State& state, bool minimal, Folder folder)
{
    auto display = X11Display::open(benchDisplayName());
    if (!display) {
        state.SkipWithError("no X display: bench/idle_measure.sh starts one");
        return;
    }
    FakeHttpServer server;
    for (auto _ : state) {
        TempDir home;
        prepare(home, folder);
        const Program program(minimal ? QStringLiteral(MINIMAL_WINDOW_BINARY) : QStringLiteral(QUILLMERE_BINARY),
                              minimal ? minimalEnvironment() : programEnvironment(server, home), *display);
        if (program.firstFrameSeconds < 0) {
            state.SkipWithError("no first frame within 30 s");
            return;
        }
        state.SetIterationTime(program.firstFrameSeconds);
    }
}

void BM_FirstFrameMinimalWindow(benchmark::State& state)
{
    firstFrame(state, true, Folder::empty);
}
void BM_FirstFrameEmptyFolder(benchmark::State& state)
{
    firstFrame(state, false, Folder::empty);
}
void BM_FirstFrameBenchmarkMemory(benchmark::State& state)
{
    firstFrame(state, false, Folder::benchmarkMemory);
}

// ---- idle, side by side

// Opens the chat by clicking the buddy, sends one message, waits for the streamed answer and the after-turn work,
// and closes the chat again with the hot key so the buddy is back on the desktop.
bool chatTurn(X11Input& input, qint64 pid, X11Display::WindowId pet, const int& chatRequests)
{
    const QRect frame = input.geometry(pet);
    input.click(QPoint(frame.center().x(), frame.top() + frame.height() / 3));
    const X11Display::WindowId panel = input.waitForWindow(QStringLiteral("Quillmere Chat"), int(30000 * timeScale()));
    if (!panel || !waitFor([&] { return input.display().activeWindow() == panel; }, 10))
        return false;
    // The open animation and the landing are over.
    runEventLoopFor(1.5 * timeScale());
    if (!input.typeText(userText + "\n") || !waitFor([&] { return chatRequests >= 1; }, 30))
        return false;
    // The reply, the after-turn work and the "done" state's 3 s.
    runEventLoopFor(5 * timeScale());
    if (!input.pressChord({X11Input::ControlL, X11Input::ShiftL, 'k'}))
        return false;
    return waitFor([&] { return buddyWindowOf(input.display(), pid) != 0; }, 10);
}

// A markdown table: for each sample, the minimal window's column and the buddy's, taken over the same stretch.
void printSamples(const char* title, const std::vector<std::pair<const char*, std::pair<Sample, Sample>>>& samples)
{
    QStringList header{QString()};
    for (const auto& s : samples)
        header << QStringLiteral("minimal Qt window, %1").arg(QString::fromUtf8(s.first))
               << QStringLiteral("Quillmere, %1").arg(QString::fromUtf8(s.first));
    const auto cells = [&](const char* name, const std::function<QString(const Sample&)>& value) {
        QStringList row{QString::fromUtf8(name)};
        for (const auto& s : samples)
            row << value(s.second.first) << value(s.second.second);
        return QStringLiteral("| %1 |").arg(row.join(QStringLiteral(" | ")));
    };
    const auto fixed = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    QStringList lines{QString::fromUtf8(title), QString(), QStringLiteral("| %1 |").arg(header.join(" | ")),
                      QStringLiteral("|---|") + QStringLiteral("---|---|").repeated(samples.size())};
    lines << cells("CPU (% of one core)", [&](const Sample& s) { return fixed(s.cpuPercent, 2); })
          << cells("wake-ups per second", [&](const Sample& s) { return fixed(s.wakeupsPerSecond, 1); })
          << cells("resident memory (MB)", [&](const Sample& s) { return fixed(s.rssMB, 1); })
          << cells("PSS / private dirty (MB)",
                   [&](const Sample& s) { return fixed(s.pssMB, 1) + " / " + fixed(s.privateDirtyMB, 1); })
          << cells("shared libraries mapped", [](const Sample& s) { return QString::number(s.libraries); })
          << cells("own code resident (KB)", [&](const Sample& s) { return fixed(s.ownCodeKB, 0); });
    printf("\n%s\n\n", qPrintable(lines.join('\n')));
}

// What follows the first sample: one chat turn, or the buddy left alone until it sleeps.
enum class Then
{
    chatTurn,
    sleep
};

// The window grows as the buddy falls asleep (its default delay is 300 s from start); true once it has grown and the
// growth has settled.
bool waitForSleep(X11Input& input, X11Display::WindowId pet, double settle)
{
    const int awakeWidth = input.geometry(pet).width();
    if (!waitFor([&] { return input.geometry(pet).width() >= awakeWidth + 60; }, 400))
        return false;
    runEventLoopFor(settle);
    return true;
}

void idleSideBySide(benchmark::State& state, Folder folder, Then then)
{
    const double seconds = secondsFromEnvironment("QUILLMERE_BENCH_SECONDS", 30);
    const double settle = secondsFromEnvironment("QUILLMERE_BENCH_SETTLE_SECONDS", 5);
    auto input = X11Input::open(benchDisplayName());
    if (!input) {
        state.SkipWithError("no X display with XTEST: bench/idle_measure.sh starts one");
        return;
    }
    int chatRequests = 0;
    FakeHttpServer server;
    server.setHandler([&](const FakeRequest& request) -> std::optional<FakeResponse> {
        if (request.path.endsWith("chat/completions") && request.body.contains(userText.toUtf8()) &&
            !request.body.contains("response_format")) {
            ++chatRequests;
            return streamedReply({QStringLiteral("Quiet so far: "), QStringLiteral("two meetings "),
                                  QStringLiteral("and the essay due Friday.")});
        }
        return std::nullopt;
    });
    for (auto _ : state) {
        TempDir home;
        prepare(home, folder);
        const Program minimal(QStringLiteral(MINIMAL_WINDOW_BINARY), minimalEnvironment(), input->display());
        const Program buddy(QStringLiteral(QUILLMERE_BINARY), programEnvironment(server, home), input->display(),
                            wrapperCommand());
        if (minimal.firstFrameSeconds < 0 || buddy.firstFrameSeconds < 0) {
            state.SkipWithError("a program showed no frame within 30 s");
            return;
        }
        runEventLoopFor(settle);
        const auto afterStart = sampleSideBySide(minimal.pid(), QStringLiteral(MINIMAL_WINDOW_BINARY), buddy.pid(),
                                                 QStringLiteral(QUILLMERE_BINARY), seconds);
        if (then == Then::chatTurn) {
            if (!chatTurn(*input, buddy.pid(), buddy.window, chatRequests)) {
                state.SkipWithError("the chat turn did not complete");
                return;
            }
            runEventLoopFor(settle);
        } else if (!waitForSleep(*input, buddy.window, settle)) {
            state.SkipWithError("the buddy did not fall asleep");
            return;
        }
        const auto afterThen = sampleSideBySide(minimal.pid(), QStringLiteral(MINIMAL_WINDOW_BINARY), buddy.pid(),
                                                QStringLiteral(QUILLMERE_BINARY), seconds);

        const auto count = [&](const char* prefix, const Sample& s) {
            const std::string p(prefix);
            state.counters[p + "cpu_pct"] = s.cpuPercent;
            state.counters[p + "wakeups"] = s.wakeupsPerSecond;
            state.counters[p + "rss_MB"] = s.rssMB;
            state.counters[p + "pss_MB"] = s.pssMB;
            state.counters[p + "dirty_MB"] = s.privateDirtyMB;
            state.counters[p + "libs"] = s.libraries;
            state.counters[p + "code_KB"] = s.ownCodeKB;
        };
        const bool chat = then == Then::chatTurn;
        count("min_", afterThen.first);
        count("start_", afterStart.second);
        count(chat ? "chat_" : "asleep_", afterThen.second);
        state.SetIterationTime(2 * seconds);

        const char* title = !chat                     ? "Idle, then asleep, fresh folder (onboarding done)"
                            : folder == Folder::fresh ? "Idle, fresh folder (onboarding done)"
                                                      : "Idle, benchmark memory";
        printSamples(title, {{"after start", afterStart}, {chat ? "after one chat turn" : "asleep", afterThen}});
        fflush(stdout);
    }
}

void BM_IdleFreshFolder(benchmark::State& state)
{
    idleSideBySide(state, Folder::fresh, Then::chatTurn);
}
void BM_IdleBenchmarkMemory(benchmark::State& state)
{
    idleSideBySide(state, Folder::benchmarkMemory, Then::chatTurn);
}
// Left alone for the default sleep delay, about six minutes.
void BM_IdleThenAsleepFreshFolder(benchmark::State& state)
{
    idleSideBySide(state, Folder::fresh, Then::sleep);
}

} // namespace

BENCHMARK(BM_FirstFrameMinimalWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstFrameEmptyFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstFrameBenchmarkMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IdleFreshFolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleBenchmarkMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleThenAsleepFreshFolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return runDisplayBenchmarks(argc, argv, "bench/idle_measure.sh");
}
