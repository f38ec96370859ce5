/*
 * Accepts a folder only if its path is absolute and it is an existing, writable directory; Qt's
 * temporary path gets the same test.
 */
#include "util/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>

namespace TemporaryFolder {

std::optional<QString> usable(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isDir() || !info.isWritable())
        return std::nullopt;
    return info.absoluteFilePath();
}

std::optional<QString> system()
{
    return usable(QDir::tempPath());
}

} // namespace TemporaryFolder
