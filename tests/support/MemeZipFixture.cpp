// The zip half of the meme fixtures, apart so the core's platform-free tests build without libzip.
#include "support/MemeFixtures.h"

#include <sys/stat.h>

#include <zip.h>

#include <QFile>

#include <stdexcept>

namespace MemeFixtures {

// Works in two passes: libzip writes the archive, then the finished file is reopened to patch NUL
// bytes into the names that asked for them.
void writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("fixture zip could not be created");
    QList<QByteArray> keep; // libzip reads the buffers at close
    QList<QByteArray> nulNames;
    for (const ZipEntry& entry : entries) {
        // libzip refuses control characters in names: a placeholder is written and patched afterwards.
        QByteArray name = entry.name.toUtf8();
        if (name.contains('\x01')) {
            // One byte for one byte, so the name lengths and offsets that libzip records still
            // hold after patching.
            name.replace('\x01', '#');
            nulNames.append(name);
        }
        zip_int64_t index = 0;
        if (entry.directory) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.append(entry.data);
            zip_source_t* source =
                zip_source_buffer(archive, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            // The archive takes over the source only when the add succeeds; after a failure it
            // must be freed here.
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            // The message is put together before the discard, which frees the archive that holds
            // the error.
            const std::string message = "fixture zip entry " + name.toStdString() +
                                        " could not be added: " + zip_error_strerror(zip_get_error(archive));
            zip_discard(archive);
            throw std::runtime_error(message);
        }
        // Unix modes sit in the upper 16 bits of the external attributes: a link with mode 0120777
        // (0xA1FF) becomes 0xA1FF0000.
        if (entry.mode)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(*entry.mode) << 16);
    }
    if (zip_close(archive) < 0)
        throw std::runtime_error("fixture zip could not be written");
    if (!nulNames.isEmpty()) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        file.close();
        for (const QByteArray& name : std::as_const(nulNames)) {
            QByteArray patched = name;
            patched.replace('#', '\0');
            // A zip stores each name twice, in the local header and in the central directory, so
            // the replacement runs over the whole file. The checksums cover only entry data and
            // stay valid.
            bytes.replace(name, patched);
        }
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
}

} // namespace MemeFixtures
