#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "support/TempDir.h"

namespace Fixtures {

inline QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// Valid JSON the stores never write themselves (they pretty-print), so a file still holding it proves
// that nothing was written since it was planted.
inline const QByteArray marker = QByteArrayLiteral("[]");

inline void plantMarker(const TempDir& dir, const QString& name)
{
    dir.write(name, marker);
}

inline bool untouchedSinceMarker(const TempDir& dir, const QString& name)
{
    return dir.read(name) == marker;
}

} // namespace Fixtures
