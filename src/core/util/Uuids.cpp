/*
 * Writes UUIDs in upper case and reads them back strictly.
 */
#include "util/Uuids.h"

#include <QRegularExpression>

namespace Uuids {

QString toText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> fromText(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // fromString signals failure with a null UUID, so a null result is accepted only when the text
    // itself spells it.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QUuid make()
{
    return QUuid::createUuid();
}

} // namespace Uuids
