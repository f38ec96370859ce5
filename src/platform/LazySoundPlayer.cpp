#include "platform/LazySoundPlayer.h"

#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"

LazySoundPlayer::LazySoundPlayer(QString cacheDirectory, QString module)
    : m_cacheDirectory(std::move(cacheDirectory)), m_module(std::move(module))
{
}

LazySoundPlayer::~LazySoundPlayer()
{
    // The module is never unloaded, so its code is still there to stop the player's thread.
    if (m_player)
        m_destroy(m_player);
}

void LazySoundPlayer::load()
{
    // A missing module is logged by the first lookup only; the player is made only when all three entries are there.
    auto play =
        reinterpret_cast<decltype(&quillmere_play_sound)>(PlatformModule::resolve(m_module, "quillmere_play_sound"));
    if (!play)
        return;
    auto destroy = reinterpret_cast<decltype(&quillmere_destroy_sound_player)>(
        PlatformModule::resolve(m_module, "quillmere_destroy_sound_player"));
    auto create = reinterpret_cast<decltype(&quillmere_create_sound_player)>(
        PlatformModule::resolve(m_module, "quillmere_create_sound_player"));
    if (!destroy || !create)
        return;
    m_play = play;
    m_destroy = destroy;
    m_player = create(m_cacheDirectory);
}

void LazySoundPlayer::play(const QString& name)
{
    std::call_once(m_once, [this] { load(); });
    if (m_player)
        m_play(m_player, name);
}
