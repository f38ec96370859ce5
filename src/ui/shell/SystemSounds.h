#pragma once

#include "platform/CanberraSoundPlayer.h"
#include "shell/SoundPlaying.h"

// The program's sounds: the built-in effects played on the desktop's sound server.
class SystemSounds : public SoundPlaying
{
public:
    // cacheDirectory as for CanberraSoundPlayer.
    explicit SystemSounds(const QString& cacheDirectory = {});
    void play(const QString& name) override;

private:
    CanberraSoundPlayer m_player;
};
