/*
 * Finds modules in a list of directories, loads them as shared libraries and looks up entry points
 * in them by symbol. resolve() tries the directories in order, keeps the first library that loads
 * under the module's name, and answers later calls from that map. One mutex guards the map and the
 * extra directories, and it stays held while a library loads.
 */
#include "platform/PlatformModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <map>
#include <memory>
#include <mutex>

#include "util/Log.h"

namespace {

std::mutex g_lock;
// Never unloaded: objects made by a module keep their code there.
std::map<QString, std::unique_ptr<QLibrary>> g_loaded;
QStringList g_extraDirectories;

// The caller must hold g_lock; the mutex is not recursive, so this must not take it again.
QStringList directoriesLocked()
{
    QStringList directories = g_extraDirectories;
    const auto add = [&directories](const QString& directory) {
        if (!directories.contains(directory))
            directories.append(directory);
    };
    const QString programDirectory = QCoreApplication::applicationDirPath();
    // An empty path would make QDir look in the working folder.
    if (!programDirectory.isEmpty()) {
        add(programDirectory);
        // For example /usr/bin gives /usr/lib/quillmere.
        add(QDir::cleanPath(programDirectory + QStringLiteral("/../lib/quillmere")));
    }
#ifdef QUILLMERE_MODULE_DIR
    add(QDir::cleanPath(QStringLiteral(QUILLMERE_MODULE_DIR)));
#endif
    return directories;
}

} // namespace

namespace PlatformModule {

QString fileName(const QString& name)
{
    return QStringLiteral("quillmere_") + name + QStringLiteral(".so");
}

QStringList searchDirectories()
{
    std::lock_guard lock(g_lock);
    return directoriesLocked();
}

QFunctionPointer resolve(const QString& name, const char* symbol)
{
    std::lock_guard lock(g_lock);
    auto found = g_loaded.find(name);
    // A failed load is not remembered, so the next call searches again and can find a directory
    // added meanwhile.
    if (found == g_loaded.end()) {
        QString errors;
        for (const QString& directory : directoriesLocked()) {
            const QString path = QDir(directory).filePath(fileName(name));
            if (!QFileInfo::exists(path))
                continue;
            auto library = std::make_unique<QLibrary>(path);
            if (library->load()) {
                found = g_loaded.emplace(name, std::move(library)).first;
                break;
            }
            // A file that exists but does not load leaves the search going, since a later
            // directory may hold one that does.
            errors += QStringLiteral(" ") + library->errorString();
        }
        if (found == g_loaded.end()) {
            Log::daror(QStringLiteral("module %1 could not be loaded:%2")
                           .arg(fileName(name), errors.isEmpty() ? QStringLiteral(" not found") : errors));
            return nullptr;
        }
    }
    const QFunctionPointer entry = found->second->resolve(symbol);
    if (!entry)
        Log::daror(QStringLiteral("module %1 has no entry %2").arg(fileName(name), QString::fromLatin1(symbol)));
    return entry;
}

bool isLoaded(const QString& name)
{
    std::lock_guard lock(g_lock);
    return g_loaded.count(name) != 0;
}

void addSearchDirectory(const QString& directory)
{
    std::lock_guard lock(g_lock);
    // The directory added last is searched first; modules already loaded stay as they are.
    g_extraDirectories.prepend(directory);
}

} // namespace PlatformModule
