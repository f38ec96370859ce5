#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace Uuids {

// Upper-case canonical form without braces, as written to files.
QString toText(const QUuid& id);
// Reads the 36-character canonical form in either letter case; anything else gives nothing.
std::optional<QUuid> fromText(const QString& text);
QUuid make();

} // namespace Uuids
