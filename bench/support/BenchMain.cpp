#include <benchmark/benchmark.h>

#include <QApplication>

// The one entry point of every benchmark program: quiet logging, an offscreen application (images and fonts need
// one), then Google Benchmark's own flags.
int main(int argc, char** argv)
{
    qputenv("QUILLMERE_QUIET_LOG", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
