/*
 * Lists directories and reads the ends of text files beneath a root folder, returning everything,
 * refusals included, as text. A request first goes through resolve, which expands and resolves
 * both paths and rejects a target outside the root. The resulting ResolvedPath is then passed to
 * the listing or reading function, which opens it and checks the location again on the open
 * descriptor. That second check is needed because the file system can change between the two
 * calls. Rendering and filtering are separate functions that touch no files.
 */
#include "integrations/AppDataAccessLogic.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/Dates.h"

namespace AppDataAccessLogic {

namespace {

const QString escapes = QStringLiteral("refused: path escapes source root");

// Uses stat, not lstat, so a link whose target is missing counts as not existing.
bool existsFollowingLinks(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// An empty name means the current user. For others, a successful lookup with no entry is how
// getpwnam_r reports an unknown user, so both the return code and the found pointer are tested.
// The entry's strings live in the local buffer and are converted before it goes away.
std::optional<QString> homeOf(const QString& user)
{
    if (user.isEmpty())
        return QDir::homePath();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when the system states no limit; a fixed size is used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found || !found->pw_dir)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

// Keeps a lone "/" intact, since cutting it would leave an empty path.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Absolute and lexically clean ("." and ".." removed, no doubled separators).
QString standardised(const QString& path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(absolute);
}

// One glob pattern whose only wildcard is "*", matched as the denylist defines it.
bool matches(const QString& name, const QString& pattern)
{
    if (!pattern.contains(QLatin1Char('*')))
        return name == pattern;
    // The pieces between the stars must occur in order. The first is anchored to the start and the
    // last to the end; an empty piece means a star stands there and lifts that anchor.
    // "*keychain*" splits into "", "keychain" and "", so "login.keychain-db" matches through the
    // middle branch.
    const QStringList parts = pattern.split(QLatin1Char('*'));
    QStringView rest(name);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty())
            continue;
        if (i == 0) {
            if (!rest.startsWith(part))
                return false;
            rest = rest.mid(part.size());
        } else if (i == parts.size() - 1) {
            if (!rest.endsWith(part))
                return false;
            // Each matched piece is cut from the rest, so two pieces can never claim the same
            // characters.
            rest = rest.left(rest.size() - part.size());
        } else {
            const qsizetype at = rest.indexOf(part);
            if (at < 0)
                return false;
            rest = rest.mid(at + part.size());
        }
    }
    return true;
}

// Closes a descriptor when the scope ends.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is forbidden because two owners would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and closes nothing.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

// "/a/b/" gives "b", and a name without a slash comes back whole because lastIndexOf returns -1.
// The root itself gives an empty string.
QString lastComponentOf(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

namespace {

// Where an open descriptor really is: the check that holds even when a path was swapped for a link after it was
// resolved.
std::optional<QString> realPathOf(int fd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // readlink does not report truncation, so a result that fills the buffer is treated as a
    // failure. Callers refuse access when no path comes back.
    if (length <= 0 || length >= target.size())
        return std::nullopt;
    target.truncate(length);
    return QFile::decodeName(target);
}

std::optional<QDateTime> modificationDate(const struct stat& st)
{
    // Seconds and nanoseconds are combined into milliseconds: 5 s and 250000000 ns become 5250.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

// Patterns for file names whose content must not be returned. ".env.*" needs the second dot, so
// plain ".env" has its own entry. Case does not matter, because isDenied lowers both sides.
const QStringList& denylist()
{
    static const QStringList patterns{
        QStringLiteral("auth.json"), QStringLiteral(".env"),    QStringLiteral(".env.*"),  QStringLiteral("*.pem"),
        QStringLiteral("*.key"),     QStringLiteral("id_rsa*"), QStringLiteral("Cookies"), QStringLiteral("*keychain*"),
    };
    return patterns;
}

// Handles "~", "~/x" and "~user/x". For "~bob/x" the slash is at 4, so three characters from
// position 1 give "bob". An unknown user leaves the path unchanged, and resolve then treats it as
// a relative name.
QString expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const auto home = homeOf(user);
    if (!home)
        return path;
    return slash < 0 ? *home : withoutTrailingSlashes(*home) + path.mid(slash);
}

// Resolves links even when the end of the path does not exist, which realpath alone would reject.
// It walks up to the nearest existing ancestor, resolves that, and appends the missing names
// again. For "/a/link/new", where link points to "/b" and new is missing, the result is "/b/new",
// so the containment check sees the true location.
QString resolvingSymlinks(const QString& absolutePath)
{
    QString current = absolutePath;
    QStringList missing;
    while (!existsFollowingLinks(current)) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || current == QLatin1String("/"))
            break;
        missing.prepend(current.mid(slash + 1));
        current = slash == 0 ? QStringLiteral("/") : current.left(slash);
    }
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(current).constData(), resolved))
        current = QFile::decodeName(resolved);
    // The names were prepended while walking up, so they are put back in their original order.
    for (const QString& component : missing)
        current = withoutTrailingSlashes(current) + QLatin1Char('/') + component;
    return current;
}

// Compares whole components by adding a slash to the root: "/data/app2" is not inside "/data/app".
// The root counts as inside itself. "/" is handled apart, since adding a slash would make "//",
// which matches no clean path.
bool isInside(const QString& path, const QString& root)
{
    const QString p = withoutTrailingSlashes(path);
    const QString r = withoutTrailingSlashes(root);
    if (r == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    return p == r || p.startsWith(r + QLatin1Char('/'));
}

// Turns a request into a path inside the root, or an error. With root "/srv/app", the request
// "../x" cleans to "/srv/x" and is refused. The root goes through the same resolution, because a
// root that is itself a link would otherwise never match its resolved contents.
std::variant<ResolvedPath, AppDataAccessError> resolve(const QString& rootPath, const QString& request)
{
    // Checked first, because system calls stop at a NUL and would see a shorter path than the one
    // examined here.
    if (rootPath.contains(QChar(0)) || request.contains(QChar(0)))
        return AppDataAccessError{QStringLiteral("refused: invalid path (contains a NUL character)")};
    const QString root = resolvingSymlinks(standardised(expandTilde(rootPath)));
    const QString expanded = expandTilde(request);
    // An absolute request is taken as it stands rather than placed below the root; it passes only
    // if it already points inside.
    const QString candidate =
        expanded.startsWith(QLatin1Char('/')) ? expanded : withoutTrailingSlashes(root) + QLatin1Char('/') + expanded;
    const QString resolved = resolvingSymlinks(standardised(candidate));
    if (!isInside(resolved, root))
        return AppDataAccessError{escapes};
    return ResolvedPath{withoutTrailingSlashes(resolved), withoutTrailingSlashes(root)};
}

bool isDenied(const QString& basename)
{
    const QString name = basename.toLower();
    return std::any_of(denylist().cbegin(), denylist().cend(),
                       [&name](const QString& pattern) { return matches(name, pattern.toLower()); });
}

// Only the first binaryProbeBytes are searched for a NUL byte. Empty data counts as text.
bool looksLikeText(const QByteArray& data)
{
    return !data.left(binaryProbeBytes).contains('\0');
}

// Returns the last lines together with the total number. A final newline ends a line rather than
// starting another, so "a\nb\n" has two lines and an empty text has none. The count is clamped, so
// a negative or too large one is harmless.
std::pair<QStringList, int> tail(const QString& text, int count)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const int total = int(lines.size());
    const int kept = std::clamp(count, 0, total);
    return {lines.mid(total - kept), total};
}

QString renderListing(QList<ListingEntry> entries)
{
    if (entries.isEmpty())
        return QStringLiteral("(empty directory)");
    // Newest first; entries without a date go to the end, and ties keep the order they came in.
    // Sorting happens before the cut, so the entries omitted are the oldest or undated ones.
    std::stable_sort(entries.begin(), entries.end(), [](const ListingEntry& a, const ListingEntry& b) {
        if (!a.modified || !b.modified)
            return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    QStringList lines;
    for (qsizetype i = 0; i < entries.size() && i < maxListingEntries; ++i) {
        const ListingEntry& entry = entries[i];
        lines.append(QStringLiteral("- ") + entry.name + (entry.isDirectory ? QStringLiteral("/") : QString()) +
                     QStringLiteral(" — ") +
                     (entry.modified ? Dates::toStore(*entry.modified) : QStringLiteral("unknown date")));
    }
    if (entries.size() > maxListingEntries)
        lines.append(QStringLiteral("(+%1 more entries — ask for a subpath to narrow down)")
                         .arg(entries.size() - maxListingEntries));
    return lines.join(QLatin1Char('\n'));
}

QString renderTail(const QString& text, std::optional<int> tailLines)
{
    // A given count is forced into 1 to maxTailLines, so zero or a negative number still shows one
    // line. With five lines and a count of 2, the header says 2 of 5 shown and 3 omitted.
    const int count = tailLines ? std::clamp(*tailLines, 1, maxTailLines) : defaultTailLines;
    const auto [lines, total] = tail(text, count);
    if (lines.size() == total)
        return lines.join(QLatin1Char('\n'));
    return QStringLiteral("[showing last %1 of %2 lines — %3 earlier lines omitted]\n")
               .arg(lines.size())
               .arg(total)
               .arg(total - lines.size()) +
           lines.join(QLatin1Char('\n'));
}

QString listResolvedDirectory(const ResolvedPath& resolved, const QString& request)
{
    const QByteArray path = QFile::encodeName(resolved.path);
    Fd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        // Saved before the following stat call can overwrite errno.
        const int error = errno;
        struct stat st;
        if (error == ENOENT || ::stat(path.constData(), &st) != 0)
            return QStringLiteral("error: no such directory: ") + request;
        if (error == ENOTDIR || !S_ISDIR(st.st_mode))
            return QStringLiteral("error: not a directory: %1 (use apps_read_file for files)").arg(request);
        return QStringLiteral("error: could not list directory");
    }
    // Asks where the opened directory really lies. O_NOFOLLOW guards only the last component, so a
    // parent swapped for a link is caught here.
    const auto real = realPathOf(dir.get());
    if (!real || !isInside(*real, resolved.root))
        return escapes;

    DIR* stream = ::fdopendir(dir.get());
    if (!stream)
        return QStringLiteral("error: could not list directory");
    // From here the stream owns the descriptor, and closedir closes it. Without the release, Fd
    // would close the same number a second time. The number stays usable for fstatat until
    // closedir.
    const int dirFd = dir.release();
    QList<ListingEntry> entries;
    while (const struct dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // Starts out as an undated non-directory, so an entry that disappears before fstatat is
        // still listed.
        ListingEntry listed{QFile::decodeName(name), false, std::nullopt};
        struct stat st;
        // The entry itself, not what a link in it points to: nothing outside the folder is looked at.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            listed.isDirectory = S_ISDIR(st.st_mode);
            listed.modified = modificationDate(st);
        }
        entries.append(listed);
    }
    ::closedir(stream);
    return renderListing(entries);
}

// Checks the open descriptor instead of the path, so every answer concerns the very file that is
// read. Location comes first, then the denylist, the file type and the size; content is read only
// after all of these pass.
QString readResolvedFile(const ResolvedPath& resolved, const QString& request, std::optional<int> tailLines)
{
    const QByteArray path = QFile::encodeName(resolved.path);
    // O_NOFOLLOW: a file swapped for a link after resolution is not followed; O_NONBLOCK: a FIFO does not hang.
    Fd file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        struct stat st;
        if (errno == ENOENT || ::stat(path.constData(), &st) != 0)
            return QStringLiteral("error: no such file: ") + request;
        return QStringLiteral("error: could not read file");
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return QStringLiteral("error: could not read file");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("error: '%1' is a directory (use apps_list_files)").arg(request);
    const auto real = realPathOf(file.get());
    if (!real || !isInside(*real, resolved.root))
        return escapes;
    // Tests the name of the file actually opened, so a harmless-looking link name in the request
    // does not hide a denied target.
    if (const QString name = lastComponentOf(*real); isDenied(name))
        return QStringLiteral("refused: '%1' matches the secret denylist").arg(name);
    // Leaves out FIFOs, devices and sockets, whose size says nothing about how much a read would
    // deliver.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("error: could not read file");
    if (st.st_size > maxFileBytes)
        return QStringLiteral("refused: file is %1 bytes, over the 2 MB limit").arg(qint64(st.st_size));

    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    // A read may deliver less than asked, so the loop runs until it returns 0, and a call
    // interrupted by a signal is repeated.
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return QStringLiteral("error: could not read file");
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // Checked again while reading, because the file may have grown since fstat reported its
        // size.
        if (bytes.size() > maxFileBytes)
            return QStringLiteral("refused: file is over the 2 MB limit");
    }

    if (!looksLikeText(bytes))
        return QStringLiteral("refused: binary file (not text)");
    // Catches binary data without an early NUL byte. In stateless mode a multi-byte character cut
    // off at the end also counts as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("refused: binary file (not text)");
    return renderTail(text, tailLines);
}

} // namespace AppDataAccessLogic
