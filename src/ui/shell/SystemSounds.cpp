/*
 * Hands each requested sound name to the player it owns.
 */
#include "shell/SystemSounds.h"

SystemSounds::SystemSounds(const QString& cacheDirectory) : m_player(cacheDirectory) {}

void SystemSounds::play(const QString& name)
{
    m_player.play(name);
}
