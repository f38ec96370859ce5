/*
 * Answers which application a window class belongs to from two lookup tables built out of .desktop
 * files. A lookup first consults the answers already given; a class without one has the folders'
 * modification times compared with those of the last read, and a difference rebuilds the tables.
 * Building walks the folders in precedence order, parses the files whose id is new and lets the
 * first entry found for a key win. Lookups change these shared tables without a lock, so callers
 * on several threads must take turns.
 */
#include "platform/DesktopAppNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>

namespace {

// What one .desktop file contributes; usable stays false when the file cannot be opened, is
// hidden, is not of type Application or has no name.
struct DesktopEntry
{
    QString name;
    QString startupWMClass;
    bool usable = false;
};

// The escapes the desktop-entry format allows in string values.
QString unescape(const QString& value)
{
    if (!value.contains(QLatin1Char('\\')))
        return value;
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out.append(QLatin1Char(' '));
            break;
        case 'n':
            out.append(QLatin1Char('\n'));
            break;
        case 't':
            out.append(QLatin1Char('\t'));
            break;
        case 'r':
            out.append(QLatin1Char('\r'));
            break;
        default:
            // Reduces a doubled backslash to one, and for an unlisted escape keeps just the
            // character: \; becomes ;.
            out.append(next);
        }
    }
    return out;
}

// Reads the [Desktop Entry] group only: actions have Name= keys of their own.
DesktopEntry readEntry(const QString& path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entry;
    bool inMainGroup = false;
    bool hidden = false;
    QString type;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (inMainGroup)
                break;
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        // Trimmed before unescaping, so a space written as \s at either end of the value survives.
        const QString value = line.mid(eq + 1).trimmed();
        // Keys must match exactly: translated ones such as Name[de] are passed over, and of a
        // repeated key the last value counts.
        if (key == QLatin1String("Name"))
            entry.name = unescape(value);
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = unescape(value);
        else if (key == QLatin1String("Type"))
            type = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    entry.usable = !hidden && type == QLatin1String("Application") && !entry.name.isEmpty();
    return entry;
}

} // namespace

QStringList DesktopAppNames::defaultSearchDirs()
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    QString dataDirs = env.value(QStringLiteral("XDG_DATA_DIRS"));
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    QStringList dirs{QDir(dataHome).filePath(QStringLiteral("applications"))};
    // An empty part would turn into a folder relative to the working directory, so /a::/b gives
    // just two folders.
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        dirs.append(QDir(dir).filePath(QStringLiteral("applications")));
    // Keeps the first occurrence, and with it the precedence order.
    dirs.removeDuplicates();
    return dirs;
}

DesktopAppNames::DesktopAppNames(QStringList searchDirs) : m_dirs(std::move(searchDirs)) {}

std::optional<QString> DesktopAppNames::nameFor(const QString& wmClass)
{
    // Misses are remembered too, as an empty optional, so a class without an entry does not cause
    // a folder check at each call.
    if (const auto it = m_resolved.constFind(wmClass); it != m_resolved.cend())
        return *it;
    // A class not seen before may belong to an application installed since the folders were read.
    if (!m_built || folderStamps() != m_stamps)
        rebuild();
    const QString key = wmClass.toLower();
    std::optional<QString> name;
    if (const auto byClass = m_byWMClass.constFind(key); byClass != m_byWMClass.cend())
        name = *byClass;
    else if (const auto byStem = m_byStem.constFind(key); byStem != m_byStem.cend())
        name = *byStem;
    m_resolved.insert(wmClass, name);
    return name;
}

QList<QDateTime> DesktopAppNames::folderStamps() const
{
    QList<QDateTime> stamps;
    stamps.reserve(m_dirs.size());
    // A folder that does not exist gives an invalid time; it equals itself on the next check and
    // differs once the folder appears.
    for (const QString& dir : m_dirs)
        stamps.append(QFileInfo(dir).lastModified());
    return stamps;
}

void DesktopAppNames::rebuild()
{
    // Taken before the files are read: a folder changed during the read then differs at the next
    // check and is read again.
    m_stamps = folderStamps();
    m_built = true;
    m_byWMClass.clear();
    m_byStem.clear();
    m_resolved.clear();
    // The first folder that holds a desktop-file id decides for it, so a user's own copy (or a Hidden=true one)
    // overrides the system's.
    QSet<QString> seenIds;
    for (const QString& dir : m_dirs) {
        const QDir root(dir);
        QStringList paths;
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
        // Listing order is the file system's; sorted, the same files always give the same answer.
        paths.sort();
        for (const QString& path : paths) {
            // The path below the folder with dashes for slashes: kde/foo.desktop has the id
            // kde-foo.desktop.
            const QString id = root.relativeFilePath(path).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seenIds.contains(id))
                continue;
            // Noted before the entry is judged, so that an unusable file still blocks the same id
            // in later folders.
            seenIds.insert(id);
            const DesktopEntry entry = readEntry(path);
            if (!entry.usable)
                continue;
            if (!entry.startupWMClass.isEmpty() && !m_byWMClass.contains(entry.startupWMClass.toLower()))
                m_byWMClass.insert(entry.startupWMClass.toLower(), entry.name);
            // Cuts at the last dot only, so org.example.Viewer.desktop gives org.example.viewer,
            // not org.
            const QString stem = QFileInfo(path).completeBaseName().toLower();
            if (!m_byStem.contains(stem))
                m_byStem.insert(stem, entry.name);
        }
    }
}
