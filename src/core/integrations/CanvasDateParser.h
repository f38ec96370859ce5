#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Canvas's timestamps: ISO-8601 internet date-times, with or without fractional seconds.
namespace CanvasDateParser {

// Nothing for absent or empty text and for anything but a full date-time with "Z" or a numeric offset.
std::optional<QDateTime> parse(const std::optional<QString>& text);
// UTC with "Z" and whole seconds (2025-01-15T23:59:00Z).
QString string(const QDateTime& date);

} // namespace CanvasDateParser
