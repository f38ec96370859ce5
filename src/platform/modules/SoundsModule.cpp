/*
 * Wraps a sound player in C-named calls: create one, play names through that pointer, then pass it
 * to the destroy call and drop it.
 */
#include <QtGlobal>

#include "platform/CanberraSoundPlayer.h"
#include "platform/ModuleEntries.h"

extern "C" Q_DECL_EXPORT CanberraSoundPlayer* quillmere_create_sound_player(const QString& cacheDirectory)
{
    return new CanberraSoundPlayer(cacheDirectory);
}

extern "C" Q_DECL_EXPORT void quillmere_play_sound(CanberraSoundPlayer* player, const QString& name)
{
    player->play(name);
}

extern "C" Q_DECL_EXPORT void quillmere_destroy_sound_player(CanberraSoundPlayer* player)
{
    delete player;
}
