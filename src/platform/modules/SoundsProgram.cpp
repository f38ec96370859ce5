#include <QString>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/CanberraSoundPlayer.h"

// quillmere-sounds [CACHE_DIRECTORY]: the buddy's sound player, run by the program so that the sound server's
// libraries live in this short-lived process instead. Plays each sound named on a line of its input; once the input
// ends it waits for what it plays to finish, then ends. What it would log it writes as lines on its output instead:
// the program logs them, once while they stay the same, however many helpers it starts.
int main(int argc, char** argv)
{
    std::mutex output;
    CanberraSoundPlayer player(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), [&output](const QString& line) {
        const QByteArray text = line.simplified().toUtf8();
        std::lock_guard lock(output);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty())
            player.play(QString::fromStdString(line));
    }
    return player.waitUntilFinished(30000) ? 0 : 1;
}
