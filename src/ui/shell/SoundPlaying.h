#pragma once

#include <QString>

// Plays the short effects the buddy makes ("Glass", "Pop", "Purr"). Tests pass a recorder.
class SoundPlaying
{
public:
    virtual ~SoundPlaying() = default;
    virtual void play(const QString& name) = 0;
};
