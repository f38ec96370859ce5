#include <QString>

#include <iostream>
#include <string>

#include "platform/CanberraSoundPlayer.h"

// quillmere-sounds [CACHE_DIRECTORY]: the buddy's sound player, run by the program so that the sound server's
// libraries live in this short-lived process instead. Plays each sound named on a line of its input; once the input
// ends it waits for what it plays to finish, then ends.
int main(int argc, char** argv)
{
    CanberraSoundPlayer player(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty())
            player.play(QString::fromStdString(line));
    }
    return player.waitUntilFinished(30000) ? 0 : 1;
}
