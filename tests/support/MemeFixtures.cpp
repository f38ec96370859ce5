/*
 * Assembles small image files in memory. Still PNG and JPEG data comes from Qt's writers through
 * encode(); the GIF is written byte by byte, the JPEG gets an Exif segment spliced in, and the
 * animated PNG is rebuilt from the chunks of separately encoded stills. The integer helpers fix
 * the byte order: little-endian for GIF, big-endian for PNG and the Exif block.
 */
#include "support/MemeFixtures.h"

#include <QBuffer>
#include <QImageWriter>

#include <array>
#include <stdexcept>

namespace {

void le16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void be32(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

void be16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v));
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and disturb the upper bits.
        c ^= quint8(b);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void chunk(QByteArray& out, const QByteArray& type, const QByteArray& data)
{
    be32(out, quint32(data.size()));
    out.append(type).append(data);
    // The checksum covers the type and the data but not the length field.
    be32(out, crc32(type + data));
}

QByteArray encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A failed write throws, so a test never goes on with a truncated fixture.
    if (!writer.write(image))
        throw std::runtime_error("fixture image could not be written");
    return bytes;
}

} // namespace

namespace MemeFixtures {

QByteArray gif(int width, int height, const QList<int>& delaysCs)
{
    QByteArray out("GIF89a");
    le16(out, width);
    le16(out, height);
    out.append(char(0x91)).append(char(0)).append(char(0)); // 4-colour global table
    const std::array<quint32, 4> colours{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    for (quint32 c : colours)
        out.append(char(c >> 16)).append(char(c >> 8)).append(char(c));
    // The application extension that makes the animation loop; its count of 0 means forever.
    out.append(QByteArray::fromHex("21FF0B") + "NETSCAPE2.0" + QByteArray::fromHex("0301000000"));
    for (int f = 0; f < delaysCs.size(); ++f) {
        out.append(QByteArray::fromHex("21F904")).append(char(0));
        le16(out, delaysCs[f]);
        out.append(char(0)).append(char(0));
        out.append(char(0x2C));
        le16(out, 0);
        le16(out, 0);
        le16(out, width);
        le16(out, height);
        out.append(char(0));
        // Minimum code size 2: clear = 4, end = 5, 3-bit codes. A clear before every pixel keeps the
        // code width fixed.
        out.append(char(2));
        QByteArray lzw;
        quint32 bits = 0;
        int count = 0;
        // Packs 3-bit codes from the lowest bit up and emits each full byte. Codes 4, 0, 4 give
        // the byte 0x04 and leave a single 1 bit waiting for the next code.
        const auto put = [&](int code) {
            bits |= quint32(code) << count;
            count += 3;
            while (count >= 8) {
                lzw.append(char(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int i = 0; i < width * height; ++i) {
            put(4);
            // The colour index wraps after four frames, so the fifth frame looks like the first.
            put(f % 4);
        }
        put(5);
        if (count > 0)
            lzw.append(char(bits & 0xFF));
        // GIF image data comes in blocks whose length is a single byte, hence at most 255 bytes
        // each; the zero byte after the loop ends the list.
        for (qsizetype pos = 0; pos < lzw.size(); pos += 255) {
            const QByteArray block = lzw.mid(pos, 255);
            out.append(char(block.size())).append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

QByteArray png(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return encode(image, "png");
}

QByteArray jpegWithOrientation(int width, int height, int orientation)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    // A dark left half shows which way the picture was turned.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    const QByteArray plain = encode(image, "jpeg");
    // A big-endian TIFF header whose first directory starts at offset 8 and holds one entry, the
    // orientation. It is a 16-bit value, so two bytes of padding fill its four-byte field.
    QByteArray tiff("MM\0\x2A", 4);
    be32(tiff, 8);
    be16(tiff, 1);
    be16(tiff, 0x0112);
    be16(tiff, 3);
    be32(tiff, 1);
    be16(tiff, quint16(orientation));
    be16(tiff, 0);
    be32(tiff, 0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // The segment length counts its own two bytes but not the marker: the payload here is 6 + 26 =
    // 32 bytes, so 34 is written.
    be16(app1, quint16(payload.size() + 2));
    app1.append(payload);
    // The first two bytes are the JPEG start marker, which must stay in front; the Exif segment
    // goes directly behind it.
    return plain.left(2) + app1 + plain.mid(2);
}

// Needs a delay for each colour, as both lists are read by the same index.
QByteArray apng(int width, int height, const QList<QColor>& colours, const QList<std::pair<int, int>>& delays)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QList<QByteArray> data;
    QByteArray ihdr;
    for (const QColor& colour : colours) {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(colour);
        const QByteArray bytes = encode(image, "png");
        QByteArray idat;
        qsizetype pos = 8;
        // Walks the chunks after the 8-byte signature. Each takes 12 bytes beyond its data:
        // length, type and checksum. The image data may be split over several IDAT chunks, so it
        // is joined.
        while (pos + 12 <= bytes.size()) {
            const quint32 length = (quint32(quint8(bytes[pos])) << 24) | (quint32(quint8(bytes[pos + 1])) << 16) |
                                   (quint32(quint8(bytes[pos + 2])) << 8) | quint32(quint8(bytes[pos + 3]));
            const QByteArray type = bytes.mid(pos + 4, 4);
            // The last frame's header is the one kept; it can stand for the whole file because the
            // frames share size and pixel format.
            if (type == "IHDR")
                ihdr = bytes.mid(pos + 8, length);
            if (type == "IDAT")
                idat.append(bytes.mid(pos + 8, length));
            pos += 12 + qsizetype(length);
        }
        data.append(idat);
    }
    chunk(out, "IHDR", ihdr);
    QByteArray actl;
    be32(actl, quint32(colours.size()));
    be32(actl, 0);
    chunk(out, "acTL", actl);
    // Frame controls and fdAT chunks draw on one counter without gaps: two frames give fcTL 0,
    // fcTL 1, fdAT 2. The first frame's data is a plain IDAT and takes no number.
    quint32 sequence = 0;
    for (qsizetype i = 0; i < colours.size(); ++i) {
        QByteArray fctl;
        be32(fctl, sequence++);
        be32(fctl, quint32(width));
        be32(fctl, quint32(height));
        be32(fctl, 0);
        be32(fctl, 0);
        be16(fctl, quint16(delays[i].first));
        be16(fctl, quint16(delays[i].second));
        fctl.append(char(0)).append(char(0));
        chunk(out, "fcTL", fctl);
        if (i == 0) {
            chunk(out, "IDAT", data[i]);
        } else {
            QByteArray fdat;
            be32(fdat, sequence++);
            chunk(out, "fdAT", fdat + data[i]);
        }
    }
    chunk(out, "IEND", QByteArray());
    return out;
}

} // namespace MemeFixtures
