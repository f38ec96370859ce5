// A meme pack (a zip from anyone) imported into the library: it is refused or imported, and nothing is ever
// written outside the user's meme folder and the unpacking folder, which is gone afterwards. Whatever is installed
// is a regular file directly in the user folder.

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryError.h"

namespace {

struct Area
{
    QTemporaryDir base;
    QString user;
    QString temp;
    QString pack;

    Area()
    {
        FUZZ_CHECK(base.isValid());
        user = base.filePath(QStringLiteral("home/memes"));
        temp = base.filePath(QStringLiteral("tmp"));
        pack = base.filePath(QStringLiteral("download/pack.zip"));
        QDir().mkpath(base.filePath(QStringLiteral("download")));
        QDir().mkpath(temp);
        // Unpacking happens below the system temporary folder; point it into the watched area.
        qputenv("TMPDIR", QFile::encodeName(temp));
    }

    // Every entry below the base, as paths relative to it (links not followed).
    QStringList everything() const
    {
        QStringList out;
        QDirIterator it(base.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out.append(QDir(base.path()).relativeFilePath(it.next()));
        return out;
    }
};

// QCoro 0.8's waitFor never returns when the task throws, so the refusal is caught inside a coroutine.
QCoro::Task<QStringList> importedFrom(MemeLibrary* library, QString pack)
{
    try {
        const ImportResult result = co_await library->importPack(pack);
        co_return result.imported;
    } catch (const MemeLibraryError&) {
        co_return QStringList();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    static Area area;
    QDir(area.user).removeRecursively();
    QDir().mkpath(area.user);
    {
        QFile out(area.pack);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    MemeLibrary library(area.user, std::nullopt);
    const QStringList imported = QCoro::waitFor(importedFrom(&library, area.pack));

    for (const QString& path : area.everything()) {
        const bool allowed = path == QLatin1String("home") || path.startsWith(QLatin1String("home/memes")) ||
                             path == QLatin1String("download") || path == QLatin1String("download/pack.zip") ||
                             path == QLatin1String("tmp");
        if (!allowed) {
            std::fprintf(stderr, "written outside the meme folder: %s\n", qUtf8Printable(path));
            FUZZ_CHECK(false);
        }
    }
    for (const QString& name : imported) {
        const QFileInfo info(QDir(area.user).filePath(name));
        FUZZ_CHECK(!name.contains(QLatin1Char('/')));
        FUZZ_CHECK(info.isFile() && !info.isSymLink());
    }
    return 0;
}
