/*
 * Packing and unpacking share one archiver, chosen by whichever is called first and then only
 * forwarded to.
 */
#include "platform/LazyMemePackArchiver.h"

#include "coordinator/UnavailablePlatform.h"
#include "platform/ModuleEntries.h"
#include "platform/PlatformModule.h"

const MemePackArchiving& LazyMemePackArchiver::loaded() const
{
    // If create throws, the flag stays unset and the next call tries again; a failed lookup does
    // not throw here but settles on the fallback for good.
    std::call_once(m_once, [this] {
        auto create = reinterpret_cast<decltype(&quillmere_create_meme_pack_archiver)>(
            PlatformModule::resolve(QStringLiteral("memepacks"), "quillmere_create_meme_pack_archiver"));
        m_loaded =
            create ? std::shared_ptr<const MemePackArchiving>(create()) : UnavailablePlatform::memePackArchiver();
    });
    return *m_loaded;
}

void LazyMemePackArchiver::compress(const QString& folder, const QString& zipPath) const
{
    loaded().compress(folder, zipPath);
}

void LazyMemePackArchiver::extract(const QString& zipPath, const QString& folder) const
{
    loaded().extract(zipPath, folder);
}
