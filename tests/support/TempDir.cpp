/*
 * Gives tests access to a temporary folder, resolving names against it. Each operation that
 * touches the files first waits for JSONFileStore's pending saves, so no late write lands in
 * between.
 */
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>

#include "storage/JSONFileStore.h"

TempDir::TempDir() = default;

QString TempDir::file(const QString& name) const
{
    JSONFileStore::waitForAllSaves();
    return QDir(m_dir.path()).filePath(name);
}

void TempDir::write(const QString& name, const QByteArray& bytes) const
{
    JSONFileStore::waitForAllSaves();
    const QString p = file(name);
    // Lets a name hold subfolders, such as "a/b.json".
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray TempDir::read(const QString& name) const
{
    JSONFileStore::waitForAllSaves();
    QFile f(file(name));
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool TempDir::exists(const QString& name) const
{
    JSONFileStore::waitForAllSaves();
    return QFileInfo::exists(file(name));
}

QStringList TempDir::entries() const
{
    // Subfolders and hidden entries are listed too.
    JSONFileStore::waitForAllSaves();
    QStringList list = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    list.sort();
    return list;
}
