/*
 * Splits an APNG into composed frames by wrapping the compressed data of each one in a small PNG
 * that Qt can decode. read() first lists the chunks, then gathers one FrameControl per fcTL
 * together with its image data, and finally decodes and paints the frames in order on a shared
 * canvas. Each result depends on what earlier frames left on that canvas, so frames cannot be
 * skipped or reordered. isAnimated() is a cheaper check that walks chunk headers without decoding.
 */
#include "memes/AnimatedPngReader.h"

#include <QPainter>

#include <array>

namespace {

const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
// Canvases beyond Qt's default reader allocation limit (256 MB of 32-bit pixels) are refused.
constexpr qint64 maxCanvasPixels = qint64(64) * 1024 * 1024;

struct Chunk
{
    QByteArray type;
    QByteArray data;
};

quint32 readU32(const char* p)
{
    return (quint32(quint8(p[0])) << 24) | (quint32(quint8(p[1])) << 16) | (quint32(quint8(p[2])) << 8) |
           quint32(quint8(p[3]));
}

quint16 readU16(const char* p)
{
    return quint16((quint16(quint8(p[0])) << 8) | quint16(quint8(p[1])));
}

// Most significant byte first, as PNG stores integers: 13 becomes 00 00 00 0D.
void appendU32(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// The CRC that PNG puts after each chunk, worked out a byte at a time from a table built on the
// first call. The register starts with all bits set and is inverted at the end; the type "IEND"
// with no data gives 0xAE426082.
quint32 crc32(const QByteArray& bytes)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char b : bytes)
        c = table[(c ^ quint8(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendChunk(QByteArray& out, const QByteArray& type, const QByteArray& data)
{
    appendU32(out, quint32(data.size()));
    // The CRC covers type and data but not the length, hence the joined copy.
    const QByteArray body = type + data;
    out.append(body);
    appendU32(out, crc32(body));
}

// The chunks in file order; nothing when the structure is broken.
std::optional<QList<Chunk>> chunks(const QByteArray& bytes)
{
    if (!bytes.startsWith(pngSignature))
        return std::nullopt;
    QList<Chunk> out;
    qsizetype pos = pngSignature.size();
    // Each chunk has 12 bytes around its data: length, type and CRC. A 13-byte IHDR therefore
    // moves pos from 8 to 33. Running out of bytes before IEND gives nullopt, and bytes after IEND
    // are ignored.
    while (pos + 12 <= bytes.size()) {
        const quint32 length = readU32(bytes.constData() + pos);
        if (qint64(length) > bytes.size() - pos - 12)
            return std::nullopt;
        Chunk chunk{bytes.mid(pos + 4, 4), bytes.mid(pos + 8, length)};
        pos += 12 + qsizetype(length);
        const bool end = chunk.type == "IEND";
        out.append(std::move(chunk));
        if (end)
            return out;
    }
    return std::nullopt;
}

// One fcTL chunk's fields plus the compressed image data that belongs to it, joined from however
// many IDAT or fdAT chunks carried it.
struct FrameControl
{
    quint32 width = 0;
    quint32 height = 0;
    quint32 x = 0;
    quint32 y = 0;
    double delay = 0;
    quint8 dispose = 0;
    quint8 blend = 0;
    QByteArray data;
};

} // namespace

namespace AnimatedPngReader {

// Stops at the first IDAT, since an acTL counts only ahead of the image data, so a large still
// image is not walked to its end.
bool isAnimated(const QByteArray& bytes)
{
    if (!bytes.startsWith(pngSignature))
        return false;
    qsizetype pos = pngSignature.size();
    while (pos + 12 <= bytes.size()) {
        const quint32 length = readU32(bytes.constData() + pos);
        const QByteArray type = bytes.mid(pos + 4, 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND" || qint64(length) > bytes.size() - pos - 12)
            return false;
        pos += 12 + qsizetype(length);
    }
    return false;
}

std::optional<Frames> read(const QByteArray& bytes, int maxFrames)
{
    const auto list = chunks(bytes);
    if (!list || list->isEmpty() || list->first().type != "IHDR" || list->first().data.size() != 13)
        return std::nullopt;
    const QByteArray ihdr = list->first().data;
    const quint32 canvasWidth = readU32(ihdr.constData());
    const quint32 canvasHeight = readU32(ihdr.constData() + 4);
    if (canvasWidth == 0 || canvasHeight == 0 || qint64(canvasWidth) * canvasHeight > maxCanvasPixels)
        return std::nullopt;

    // Chunks a frame's own PNG needs to decode (palette, transparency, colour space): everything before the
    // first image data except the animation chunks.
    QByteArray headerChunks;
    QList<FrameControl> controls;
    bool seenImageData = false;
    for (qsizetype i = 1; i < list->size(); ++i) {
        const Chunk& chunk = list->at(i);
        if (chunk.type == "fcTL") {
            if (chunk.data.size() < 26)
                return std::nullopt;
            const char* d = chunk.data.constData();
            FrameControl control;
            control.width = readU32(d + 4);
            control.height = readU32(d + 8);
            control.x = readU32(d + 12);
            control.y = readU32(d + 16);
            const quint16 num = readU16(d + 20);
            const quint16 den = readU16(d + 22);
            // The delay is a fraction of a second, and a denominator of 0 stands for 100: 5/0
            // gives 0.05 s.
            control.delay = double(num) / double(den == 0 ? 100 : den);
            control.dispose = quint8(d[24]);
            control.blend = quint8(d[25]);
            // Sums are taken in 64 bits so that a huge offset cannot wrap round and pass. On a
            // canvas 100 wide, x 60 with width 50 is refused.
            if (control.width == 0 || control.height == 0 || quint64(control.x) + control.width > canvasWidth ||
                quint64(control.y) + control.height > canvasHeight)
                return std::nullopt;
            controls.append(control);
        } else if (chunk.type == "IDAT") {
            // The default image is part of the animation only when its fcTL came first.
            if (!seenImageData && controls.size() > 1)
                return std::nullopt;
            seenImageData = true;
            // With no fcTL yet, the default image is dropped because it is not a frame. With one,
            // it becomes the data of the first frame.
            if (controls.size() == 1)
                controls.last().data.append(chunk.data);
        } else if (chunk.type == "fdAT") {
            if (controls.isEmpty() || chunk.data.size() < 4)
                return std::nullopt;
            // The first four bytes are a sequence number; what follows has the same form as IDAT
            // data and can be joined directly.
            controls.last().data.append(chunk.data.mid(4));
        } else if (!seenImageData && chunk.type != "acTL" && chunk.type != "IEND") {
            appendChunk(headerChunks, chunk.type, chunk.data);
        }
    }
    if (controls.isEmpty())
        return std::nullopt;

    Frames out;
    QImage canvas(int(canvasWidth), int(canvasHeight), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::transparent);
    // Frames past maxFrames are not decoded, and a limit of 0 gives an empty result instead of
    // nullopt.
    for (qsizetype i = 0; i < controls.size() && out.frames.size() < maxFrames; ++i) {
        const FrameControl& control = controls[i];
        if (control.data.isEmpty())
            return std::nullopt;
        QByteArray png = pngSignature;
        QByteArray frameHeader;
        appendU32(frameHeader, control.width);
        appendU32(frameHeader, control.height);
        // Keeps the last five IHDR bytes (bit depth, colour type, compression, filter, interlace),
        // so the frame differs from the file's header in size alone.
        frameHeader.append(ihdr.mid(8));
        appendChunk(png, "IHDR", frameHeader);
        png.append(headerChunks);
        appendChunk(png, "IDAT", control.data);
        appendChunk(png, "IEND", QByteArray());
        const QImage frame = QImage::fromData(png, "PNG");
        if (frame.isNull())
            return std::nullopt;

        const QRect area(int(control.x), int(control.y), int(control.width), int(control.height));
        // Dispose "previous" on the first frame means "background".
        const quint8 dispose = (control.dispose == 2 && i == 0) ? 1 : control.dispose;
        // Saved before painting, because dispose 2 must put back what the frame is about to cover.
        const QImage before = dispose == 2 ? canvas.copy(area) : QImage();
        {
            QPainter painter(&canvas);
            // Blend 0 replaces the area, transparency included; other values let the canvas show
            // through transparent pixels.
            painter.setCompositionMode(control.blend == 0 ? QPainter::CompositionMode_Source
                                                          : QPainter::CompositionMode_SourceOver);
            painter.drawImage(area.topLeft(), frame);
        }
        // Taken before disposal, which prepares the canvas for the next frame and must not show in
        // this one.
        out.frames.append(canvas.copy());
        out.delays.append(control.delay);
        if (dispose == 1) {
            QPainter painter(&canvas);
            // Source mode is needed to clear: painting transparent with the default SourceOver
            // would change nothing.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(area, Qt::transparent);
        } else if (dispose == 2) {
            QPainter painter(&canvas);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(area.topLeft(), before);
        }
    }
    return out;
}

} // namespace AnimatedPngReader
