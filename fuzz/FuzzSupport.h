#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A property a fuzz target asserts; a failure aborts so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace Fuzz {

// The Qt application object the code under test expects (event loop, library paths). Made once per process.
inline void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Skipped items are logged; millions of those lines would drown libFuzzer's own output.
    qputenv("QUILLMERE_QUIET_LOG", "1");
    static int argc = 1;
    static char name[] = "quillmere-fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Input bytes as the text a peer or file would give: UTF-8, invalid sequences replaced.
inline QString text(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace Fuzz
