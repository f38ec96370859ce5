#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Reads one JSON document of any top-level kind. Unlike QJsonDocument it keeps what a number literal said: a
// literal that denotes a whole number fitting signed 64 bits ("12", "1.2e1") is held as that exact integer,
// and every other number (a fraction, a whole number beyond 64 bits) as a double, so the codec can refuse a
// rounded or out-of-range value instead of reading a neighbour of it.
namespace JsonReader {

// Nothing on malformed input, with `error` saying where.
std::optional<QJsonValue> parse(const QByteArray& text, QString* error = nullptr);

} // namespace JsonReader
