/*
 * Writes images into a "screenshots" folder, created on demand; the name's suffix picks the
 * format.
 */
#include "support/TestScreenshots.h"

#include <QDir>
#include <QImage>
#include <QString>

void saveScreenshot(const QImage& image, const QString& name)
{
    QDir().mkpath(QStringLiteral("screenshots"));
    image.save(QStringLiteral("screenshots/") + name);
}
