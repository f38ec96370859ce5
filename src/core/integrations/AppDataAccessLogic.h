#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

#include "integrations/AppDataAccessError.h"

// Limits, path rules and texts of the chat's read-only access to the folders the user listed.
namespace AppDataAccessLogic {

constexpr qint64 maxFileBytes = 2097152;
constexpr int defaultTailLines = 200;
constexpr int maxTailLines = 400;
constexpr int maxListingEntries = 200;
constexpr qsizetype binaryProbeBytes = 8192;

// Secret files are never read, whatever folder they are in: "auth.json", ".env", ".env.*", "*.pem", "*.key",
// "id_rsa*", "Cookies", "*keychain*".
const QStringList& denylist();

// A leading "~" (alone or with a user name) expanded to that home folder; other paths, and "~name" of an unknown
// user, unchanged.
QString expandTilde(const QString& path);

struct ResolvedPath
{
    // The request's absolute path, links resolved; what is then listed or read.
    QString path;
    // The source root, links resolved.
    QString root;
};

// The request as a path inside the root, or "refused: path escapes source root". A request or root holding a NUL
// character is refused too: no file can have that name, and C calls would read a different one.
std::variant<ResolvedPath, AppDataAccessError> resolve(const QString& rootPath, const QString& request);
// The path with its symbolic links resolved, also when its last components do not exist.
QString resolvingSymlinks(const QString& absolutePath);
// path equals root or lies below it (root "/" holds every absolute path).
bool isInside(const QString& path, const QString& root);

bool isDenied(const QString& basename);
// No zero byte in the first 8,192 bytes.
bool looksLikeText(const QByteArray& data);
// The last `count` lines (all when fewer) and the total number of lines.
std::pair<QStringList, int> tail(const QString& text, int count);

struct ListingEntry
{
    QString name;
    bool isDirectory = false;
    // Nothing when it could not be read.
    std::optional<QDateTime> modified;
};

// Entries newest first (stable; unknown dates last), at most 200 lines plus a line for the rest.
QString renderListing(QList<ListingEntry> entries);
// The last component of a path, a trailing "/" ignored.
QString lastComponentOf(QString path);

// One level of the resolved folder (the request is echoed in errors). The folder is opened without following a
// last link and its real location checked against the root again, so a folder swapped for a link after resolution
// is refused.
QString listResolvedDirectory(const ResolvedPath& resolved, const QString& request);
// The tail of the resolved text file, with the same checks on the opened file (location, denylist on its real
// name, size) before a byte is read.
QString readResolvedFile(const ResolvedPath& resolved, const QString& request, std::optional<int> tailLines);

// The tail of a text file's content, with the header when lines were left out.
QString renderTail(const QString& text, std::optional<int> tailLines);

} // namespace AppDataAccessLogic
