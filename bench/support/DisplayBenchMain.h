#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <cstdio>

// The private X server the measuring scripts start; empty when the program runs without one.
inline QString benchDisplayName()
{
    return qEnvironmentVariable("QUILLMERE_TEST_X11_DISPLAY");
}

// The entry point of a benchmark that drives the real program on that X server; `script` is the one that starts it.
inline int runDisplayBenchmarks(int argc, char** argv, const char* script)
{
    if (benchDisplayName().isEmpty()) {
        fprintf(stderr, "QUILLMERE_TEST_X11_DISPLAY is not set: %s starts an X server\n", script);
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMERE_QUIET_LOG", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
