#include "platform/LibzipPackArchiver.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

QString libzipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString archiveErrorText(zip_t* archive)
{
    return QString::fromUtf8(zip_error_strerror(zip_get_error(archive)));
}

// libzip draws the random names of its temporary files from OpenSSL, which keeps state for each thread that uses it
// until that thread ends. Packs run on pool threads, and Qt waits for those only until their work is done, not until
// they have ended: at the program's exit such a thread can still be ending after OpenSSL's own exit cleanup, which
// strands its state. Each call hands the state back on its way out instead; OpenSSL makes it afresh when needed.
class OpenSslThreadStateRelease
{
public:
    OpenSslThreadStateRelease() = default;
    OpenSslThreadStateRelease(const OpenSslThreadStateRelease&) = delete;
    OpenSslThreadStateRelease& operator=(const OpenSslThreadStateRelease&) = delete;
    ~OpenSslThreadStateRelease() { OPENSSL_thread_stop(); }
};

struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryPlan
{
    zip_uint64_t index = 0;
    QString relativePath;
    bool isDirectory = false;
    qint64 declaredSize = 0;
};

// The entry's name as stored, checked for what could lead a write outside the target folder.
QString checkedName(zip_t* archive, zip_uint64_t index)
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        throw MemePackArchiveError(QStringLiteral("entry %1 has no name").arg(index));
    const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    const QString name = QString::fromUtf8(guessed ? guessed : raw);
    if (name.isEmpty())
        throw MemePackArchiveError(QStringLiteral("entry %1 has an empty name").arg(index));
    if (name.contains(QChar(0)))
        throw MemePackArchiveError(QStringLiteral("entry %1 has a NUL in its name").arg(index));
    if (name.startsWith(QLatin1Char('/')))
        throw MemePackArchiveError(QStringLiteral("entry \"%1\" has an absolute name").arg(name));
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        throw MemePackArchiveError(QStringLiteral("entry \"%1\" leads out of the folder").arg(name));
    return name;
}

quint64 littleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes[at + i]);
    return v;
}

// libzip hands names out as C strings, so a name with a NUL would reach us cut short; the stored lengths
// are checked here, straight from the central directory. Anything unexpected counts as a NUL-free pass:
// libzip's own consistency checks refuse a damaged directory.
bool centralDirectoryHasNulName(const QString& zipPath)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 tailSize = std::min<qint64>(size, 22 + 65535 + 20);
    file.seek(size - tailSize);
    const QByteArray tail = file.read(tailSize);
    const qsizetype end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > tail.size())
        return false;
    quint64 directorySize = littleEndian(tail, end + 12, 4);
    quint64 directoryOffset = littleEndian(tail, end + 16, 4);
    if ((directoryOffset == 0xFFFFFFFFu || directorySize == 0xFFFFFFFFu) && end >= 20 &&
        tail.mid(end - 20, 4) == QByteArray("PK\x06\x07", 4)) {
        file.seek(qint64(littleEndian(tail, end - 20 + 8, 8)));
        const QByteArray record = file.read(56);
        if (record.size() < 56 || !record.startsWith(QByteArray("PK\x06\x06", 4)))
            return false;
        directorySize = littleEndian(record, 40, 8);
        directoryOffset = littleEndian(record, 48, 8);
    }
    if (directorySize > quint64(size) || directoryOffset > quint64(size))
        return false;
    file.seek(qint64(directoryOffset));
    const QByteArray directory = file.read(qint64(directorySize));
    qsizetype pos = 0;
    while (pos + 46 <= directory.size() && directory.mid(pos, 4) == QByteArray("PK\x01\x02", 4)) {
        const auto nameLength = qsizetype(littleEndian(directory, pos + 28, 2));
        const auto extraLength = qsizetype(littleEndian(directory, pos + 30, 2));
        const auto commentLength = qsizetype(littleEndian(directory, pos + 32, 2));
        if (directory.mid(pos + 46, nameLength).contains('\0'))
            return true;
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return false;
}

} // namespace

LibzipPackArchiver::LibzipPackArchiver(qint64 maxEntries, qint64 maxTotalBytes)
    : m_maxEntries(maxEntries), m_maxTotalBytes(maxTotalBytes)
{
}

void LibzipPackArchiver::compress(const QString& folder, const QString& zipPath) const
{
    // First, so it runs after the archive is closed or discarded.
    const OpenSslThreadStateRelease release;
    const QDir root(folder);
    if (!root.exists())
        throw MemePackArchiveError(QStringLiteral("folder %1 does not exist").arg(folder));

    // Listed before the archive is opened, so an archive written into the folder itself is not packed.
    QStringList files;
    QStringList folders;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links and special files are left out: a link could carry a file from elsewhere into a shared
        // pack, and unpacking refuses them anyway.
        if (info.isSymLink())
            continue;
        const QString relative = root.relativeFilePath(info.filePath());
        if (info.isDir())
            folders.append(relative);
        else if (info.isFile())
            files.append(relative);
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());

    // An export is owner-only. libzip writes a temporary file that takes the mode of the file it replaces, so the
    // destination is made (or set) owner-only first and nothing is ever readable by others on the way.
    const QByteArray encodedPath = QFile::encodeName(zipPath);
    bool madeDestination = false;
    if (const int fd = ::open(encodedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
        madeDestination = true;
    } else if (errno == EEXIST) {
        QFile::setPermissions(zipPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const auto failed = [&](const QString& message) {
        if (madeDestination)
            QFile::remove(zipPath);
        return MemePackArchiveError(message);
    };

    int error = 0;
    ArchivePtr archive(zip_open(encodedPath.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive)
        throw failed(QStringLiteral("cannot create %1: %2").arg(zipPath, libzipErrorText(error)));

    for (const QString& dir : std::as_const(folders)) {
        const QByteArray name = (dir + QLatin1Char('/')).toUtf8();
        if (zip_dir_add(archive.get(), name.constData(), ZIP_FL_ENC_UTF_8) < 0)
            throw failed(QStringLiteral("cannot add folder %1: %2").arg(dir, archiveErrorText(archive.get())));
    }
    for (const QString& file : std::as_const(files)) {
        const QByteArray path = QFile::encodeName(root.filePath(file));
        zip_source_t* source = zip_source_file(archive.get(), path.constData(), 0, -1);
        if (!source)
            throw failed(QStringLiteral("cannot read %1: %2").arg(file, archiveErrorText(archive.get())));
        const QByteArray name = file.toUtf8();
        const zip_int64_t index = zip_file_add(archive.get(), name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw failed(QStringLiteral("cannot add %1: %2").arg(file, archiveErrorText(archive.get())));
        }
        zip_file_set_external_attributes(archive.get(), zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | 0644) << 16);
    }
    if (zip_close(archive.get()) < 0)
        throw failed(QStringLiteral("cannot write %1: %2").arg(zipPath, archiveErrorText(archive.get())));
    (void)archive.release();
    QFile::setPermissions(zipPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void LibzipPackArchiver::extract(const QString& zipPath, const QString& folder) const
{
    const OpenSslThreadStateRelease release;
    int error = 0;
    ArchivePtr archive(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive)
        throw MemePackArchiveError(QStringLiteral("cannot open %1: %2").arg(zipPath, libzipErrorText(error)));

    if (centralDirectoryHasNulName(zipPath))
        throw MemePackArchiveError(QStringLiteral("an entry of %1 has a NUL in its name").arg(zipPath));

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0)
        throw MemePackArchiveError(QStringLiteral("cannot read %1: %2").arg(zipPath, archiveErrorText(archive.get())));
    if (count > m_maxEntries)
        throw MemePackArchiveError(QStringLiteral("%1 entries exceed the limit of %2").arg(count).arg(m_maxEntries));

    // Every entry is checked before anything is written, so a refused archive leaves nothing behind.
    QList<EntryPlan> plan;
    qint64 declaredTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = zip_uint64_t(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &stat) < 0)
            throw MemePackArchiveError(
                QStringLiteral("cannot read entry %1: %2").arg(i).arg(archiveErrorText(archive.get())));
        const QString name = checkedName(archive.get(), index);

        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        mode_t type = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            type = mode_t(attributes >> 16) & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                throw MemePackArchiveError(QStringLiteral("entry \"%1\" is a link or a special file").arg(name));
        }

        EntryPlan entry;
        entry.index = index;
        entry.isDirectory = name.endsWith(QLatin1Char('/')) || type == S_IFDIR;
        entry.relativePath = QDir::cleanPath(name);
        entry.declaredSize = (stat.valid & ZIP_STAT_SIZE) ? qint64(std::min<zip_uint64_t>(stat.size, INT64_MAX)) : 0;
        if (entry.relativePath == QStringLiteral("."))
            continue;
        declaredTotal += entry.declaredSize;
        if (entry.declaredSize > m_maxTotalBytes || declaredTotal > m_maxTotalBytes)
            throw MemePackArchiveError(
                QStringLiteral("the unpacked size exceeds the limit of %1 bytes").arg(m_maxTotalBytes));
        plan.append(entry);
    }

    const QDir root(folder);
    const QString rootPath = QDir::cleanPath(root.absolutePath());
    qint64 written = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (const EntryPlan& entry : std::as_const(plan)) {
        const QString target = QDir::cleanPath(root.absoluteFilePath(entry.relativePath));
        if (!target.startsWith(rootPath + QLatin1Char('/')))
            throw MemePackArchiveError(QStringLiteral("entry \"%1\" leads out of the folder").arg(entry.relativePath));
        if (entry.isDirectory) {
            if (!QDir().mkpath(target))
                throw MemePackArchiveError(QStringLiteral("cannot create folder %1").arg(entry.relativePath));
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            throw MemePackArchiveError(QStringLiteral("cannot create the folder of %1").arg(entry.relativePath));

        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw MemePackArchiveError(
                QStringLiteral("cannot write %1: %2").arg(entry.relativePath, out.errorString()));
        zip_file_t* in = zip_fopen_index(archive.get(), entry.index, 0);
        if (!in)
            throw MemePackArchiveError(
                QStringLiteral("cannot read %1: %2").arg(entry.relativePath, archiveErrorText(archive.get())));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> inGuard(in, zip_fclose);
        qint64 entryBytes = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(in, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0)
                throw MemePackArchiveError(
                    QStringLiteral("cannot read %1: %2")
                        .arg(entry.relativePath, QString::fromUtf8(zip_error_strerror(zip_file_get_error(in)))));
            if (n == 0)
                break;
            entryBytes += n;
            written += n;
            // Declared sizes can lie; the bytes really unpacked count.
            if (entryBytes > entry.declaredSize || written > m_maxTotalBytes)
                throw MemePackArchiveError(
                    QStringLiteral("the unpacked size exceeds the limit of %1 bytes").arg(m_maxTotalBytes));
            if (out.write(buffer.constData(), n) != n)
                throw MemePackArchiveError(
                    QStringLiteral("cannot write %1: %2").arg(entry.relativePath, out.errorString()));
        }
        if (!out.flush())
            throw MemePackArchiveError(
                QStringLiteral("cannot write %1: %2").arg(entry.relativePath, out.errorString()));
    }
}
