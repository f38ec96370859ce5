/*
 * Walks the block structure of a GIF without decoding pixels and collects one delay per image. A
 * graphic control extension sets a pending delay, which the next image descriptor takes and
 * resets.
 */
#include "memes/GifFrameDelays.h"

namespace GifFrameDelays {

QList<int> read(const QByteArray& bytes)
{
    QList<int> delays;
    if (bytes.size() < 13 || !(bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")))
        return delays;
    // Gives -1 past the end, so truncated input reads as a value no real byte can have.
    const auto byte = [&](qsizetype at) { return at < bytes.size() ? int(quint8(bytes[at])) : -1; };
    // Skips a chain of data sub-blocks; gives the position after the terminator or -1.
    const auto skipSubBlocks = [&](qsizetype at) -> qsizetype {
        while (true) {
            const int size = byte(at);
            if (size < 0)
                return -1;
            at += 1 + size;
            if (size == 0)
                return at;
        }
    };

    qsizetype pos = 13;
    const int flags = byte(10);
    // The low three bits give the colour table size: 7 means 256 entries of 3 bytes, so 768 bytes
    // are skipped.
    if (flags & 0x80)
        pos += 3 * (qsizetype(1) << ((flags & 0x07) + 1));
    int pending = 0;
    while (pos < bytes.size()) {
        const int introducer = byte(pos);
        if (introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            const int label = byte(pos + 1);
            // The delay is stored low byte first: 0A 00 is 10.
            if (label == 0xF9 && byte(pos + 2) == 4 && pos + 5 < bytes.size())
                pending = byte(pos + 4) | (byte(pos + 5) << 8);
            pos = skipSubBlocks(pos + 2);
        } else if (introducer == 0x2C) {
            const int imageFlags = byte(pos + 9);
            if (imageFlags < 0)
                break;
            pos += 10;
            if (imageFlags & 0x80)
                pos += 3 * (qsizetype(1) << ((imageFlags & 0x07) + 1));
            pos = skipSubBlocks(pos + 1); // after the LZW minimum code size
            // Added even when the image data was cut short; the pos check below then ends the
            // walk.
            delays.append(pending);
            pending = 0;
        } else {
            break;
        }
        if (pos < 0)
            break;
    }
    return delays;
}

} // namespace GifFrameDelays
