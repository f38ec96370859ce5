#pragma once

#include "platform/ProcessSoundPlayer.h"
#include "shell/SoundPlaying.h"

// The program's sounds: the built-in effects played on the desktop's sound server by a helper program started with
// the first sound.
class SystemSounds : public SoundPlaying
{
public:
    // cacheDirectory as for CanberraSoundPlayer.
    explicit SystemSounds(const QString& cacheDirectory = {});
    void play(const QString& name) override;

private:
    ProcessSoundPlayer m_player;
};
