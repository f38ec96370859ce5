#pragma once

#include <QString>

#include <mutex>

class CanberraSoundPlayer;

// The buddy's sound effects from the "sounds" module (libcanberra), loaded on the first sound. Where the module cannot
// be loaded it stays silent, as the player does without a sound server.
class LazySoundPlayer
{
public:
    // cacheDirectory as for CanberraSoundPlayer; `module` names the module to load (tests name one that does not
    // exist).
    explicit LazySoundPlayer(QString cacheDirectory = {}, QString module = QStringLiteral("sounds"));
    ~LazySoundPlayer();
    LazySoundPlayer(const LazySoundPlayer&) = delete;
    LazySoundPlayer& operator=(const LazySoundPlayer&) = delete;

    // Starts the sound and returns at once, as CanberraSoundPlayer::play does.
    void play(const QString& name);

private:
    void load();

    const QString m_cacheDirectory;
    const QString m_module;
    std::once_flag m_once;
    CanberraSoundPlayer* m_player = nullptr;
    void (*m_play)(CanberraSoundPlayer*, const QString&) = nullptr;
    void (*m_destroy)(CanberraSoundPlayer*) = nullptr;
};
