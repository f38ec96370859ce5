#pragma once

#include "platform/LazySoundPlayer.h"
#include "shell/SoundPlaying.h"

// The program's sounds: the built-in effects played on the desktop's sound server, through a module loaded on the
// first sound.
class SystemSounds : public SoundPlaying
{
public:
    // cacheDirectory as for CanberraSoundPlayer.
    explicit SystemSounds(const QString& cacheDirectory = {});
    void play(const QString& name) override;

private:
    LazySoundPlayer m_player;
};
