/*
 * Exports a C-named factory whose caller owns the new archiver.
 */
#include <QtGlobal>

#include "platform/LibzipPackArchiver.h"
#include "platform/ModuleEntries.h"

extern "C" Q_DECL_EXPORT MemePackArchiving* quillmere_create_meme_pack_archiver()
{
    return new LibzipPackArchiver();
}
