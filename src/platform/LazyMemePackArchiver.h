#pragma once

#include <memory>
#include <mutex>

#include "memes/MemePackArchiving.h"

// Zip packs from the "memepacks" module, loaded on the first export or import (from any thread). Where the module
// cannot be loaded both fail with MemePackArchiveError.
class LazyMemePackArchiver : public MemePackArchiving
{
public:
    void compress(const QString& folder, const QString& zipPath) const override;
    void extract(const QString& zipPath, const QString& folder) const override;

private:
    const MemePackArchiving& loaded() const;

    mutable std::once_flag m_once;
    mutable std::shared_ptr<const MemePackArchiving> m_loaded;
};
