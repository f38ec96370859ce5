#include "storage/PrivateFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "storage/AtomicFile.h"

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t othersBits = 077;

bool failed(QString* error, const QString& folder, int code)
{
    if (error)
        *error = QStringLiteral("could not create %1: %2").arg(folder, qt_error_string(code));
    return false;
}

// The folders in the data folder that this program makes; what the user keeps beside them is not ours to change.
const QStringList& ownFolders()
{
    static const QStringList names{QStringLiteral("memes"), QStringLiteral("calendars"),
                                   QStringLiteral("meeting-audio")};
    return names;
}

// Every store, chat archive, backup, set-aside copy and unfinished temporary of ours has ".json" in its name; the meme
// folder also holds the guide written there with its manifest. The images beside them are the user's.
bool isOwnFile(const QString& folder, const QString& name)
{
    return name.contains(QLatin1String(".json")) ||
           (folder == QLatin1String("memes") && name == QLatin1String("README.txt"));
}

// A store or a chat archive, which the program reads; not a temporary of a write nor a set-aside or backup copy, which
// it only sweeps.
bool isStore(const QString& name)
{
    return name.endsWith(QLatin1String(".json")) && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QLatin1String("-backup-"));
}

bool narrowOpenFolder(int fd)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & othersBits) == 0)
        return false;
    return ::fchmod(fd, st.st_mode & folderMode) == 0;
}

// The regular files of ours directly in the folder; a link is never followed. The folder is this user's alone by
// now, so nobody else can swap an entry between the look and the change.
int narrowFiles(int folderFd, const QString& folder, const QString& folderName)
{
    int narrowed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (!isOwnFile(folderName, name))
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat st
        {
        };
        if (::fstatat(folderFd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & othersBits) == 0)
            continue;
        if (::fchmodat(folderFd, encoded.constData(), st.st_mode & 0700, 0) == 0)
            ++narrowed;
    }
    return narrowed;
}

} // namespace

namespace PrivateFiles {

bool makeFolder(const QString& path, QString* error, QStringList* made)
{
    if (made)
        made->clear();
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    // The missing folders, outermost first. A link on the way is followed: a user may keep the data elsewhere.
    QStringList missing;
    QString current = target;
    struct stat st
    {
    };
    while (::stat(QFile::encodeName(current).constData(), &st) != 0) {
        if (errno != ENOENT)
            return failed(error, target, errno);
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        const QByteArray encoded = QFile::encodeName(folder);
        if (::mkdir(encoded.constData(), folderMode) == 0) {
            // The umask may have taken the owner's own bits too.
            ::chmod(encoded.constData(), folderMode);
            if (made)
                made->append(folder);
        } else if (errno != EEXIST) {
            return failed(error, folder, errno);
        }
    }
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return failed(error, target, errno);
    if (!S_ISDIR(st.st_mode))
        return failed(error, target, ENOTDIR);
    return true;
}

bool write(const QString& path, const QByteArray& bytes, QString* error)
{
    return AtomicFile::write(path, bytes, error, fileMode);
}

void removeMadeFolders(const QStringList& made)
{
    for (auto it = made.crbegin(); it != made.crend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());
}

bool checkWritable(const QString& folder, QString* cause, QStringList* made)
{
    QString error;
    QStringList folders;
    if (!makeFolder(folder, &error, &folders)) {
        removeMadeFolders(folders);
        if (cause)
            *cause = error;
        return false;
    }
    if (!AtomicFile::canWriteIn(folder, cause)) {
        removeMadeFolders(folders);
        return false;
    }
    if (made)
        *made = folders;
    return true;
}

bool narrowFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool narrowed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                          ((st.st_mode & othersBits) == 0 || ::fchmod(fd, st.st_mode & 0700) == 0);
    ::close(fd);
    return narrowed;
}

int tighten(const QString& dataDirectory)
{
    if (dataDirectory.isEmpty())
        return 0;
    const int fd = ::open(QFile::encodeName(dataDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The folder first: once it is closed to others, nothing in it can be reached or swapped by them.
    int narrowed = narrowOpenFolder(fd) ? 1 : 0;
    narrowed += narrowFiles(fd, dataDirectory, QString());
    for (const QString& name : ownFolders()) {
        const int sub =
            ::openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        if (narrowOpenFolder(sub))
            ++narrowed;
        narrowed += narrowFiles(sub, QDir(dataDirectory).filePath(name), name);
        ::close(sub);
    }
    ::close(fd);
    return narrowed;
}

QString accountName(uid_t uid)
{
    if (const struct passwd* entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString whyNotAllowed(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return {};
    const int needed = S_ISDIR(st.st_mode) ? R_OK | W_OK | X_OK : R_OK;
    if (::faccessat(AT_FDCWD, name.constData(), needed, AT_EACCESS) == 0 || errno != EACCES)
        return {};
    const QString mode = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to %1, mode %2").arg(accountName(st.st_uid), mode);
    return QStringLiteral("it is this account's, mode %1").arg(mode);
}

QString findNotAllowed(const QString& dataDirectory, QString* cause)
{
    const auto check = [&](const QString& path) {
        const QString why = whyNotAllowed(path);
        if (!why.isEmpty() && cause)
            *cause = why;
        return !why.isEmpty();
    };
    const QDir data(dataDirectory);
    const auto ownFilesIn = [&](const QString& folderName) -> QString {
        const QDir folder(folderName.isEmpty() ? dataDirectory : data.filePath(folderName));
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            if (isStore(name) && check(folder.filePath(name)))
                return folder.filePath(name);
        }
        return {};
    };
    if (const QString found = ownFilesIn(QString()); !found.isEmpty())
        return found;
    for (const QString& name : ownFolders()) {
        const QString folder = data.filePath(name);
        if (check(folder))
            return folder;
        if (const QString found = ownFilesIn(name); !found.isEmpty())
            return found;
    }
    return {};
}

} // namespace PrivateFiles
