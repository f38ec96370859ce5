#pragma once

#include <QByteArray>
#include <QList>

// The delay each image of a GIF asks for, in hundredths of a second, as written: Qt's reader raises delays
// of 0 and 1 to 10, which would hide the file's own timing.
namespace GifFrameDelays {

// One value per image descriptor, in file order (0 when an image has no graphic control extension);
// stops quietly at the first damaged block.
QList<int> read(const QByteArray& bytes);

} // namespace GifFrameDelays
