/*
 * Implements a JSON tree as a variant whose arrays and objects hold further JSONValues, so
 * display, conversion and comparison recurse through it. fromJson builds the tree from Qt's JSON
 * types and toJson turns it back. The factories are the way to set a payload, and kind() derives
 * the type from the variant itself, so no separate tag has to be kept in step.
 */
#include "models/JSONValue.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "util/Text.h"

JSONValue JSONValue::string(QString s)
{
    JSONValue v;
    v.m_value = std::move(s);
    return v;
}

JSONValue JSONValue::number(double d)
{
    JSONValue v;
    v.m_value = d;
    return v;
}

JSONValue JSONValue::boolean(bool b)
{
    JSONValue v;
    v.m_value = b;
    return v;
}

JSONValue JSONValue::array(Array a)
{
    JSONValue v;
    v.m_value = std::move(a);
    return v;
}

JSONValue JSONValue::object(Object o)
{
    JSONValue v;
    v.m_value = std::move(o);
    return v;
}

// The variant's index is cast straight to Kind, so the alternatives of m_value must stand in the
// same order as the enumerators: QString at 0 is string, Null at 5 is null. Reordering one without
// the other would mislabel every value.
JSONValue::Kind JSONValue::kind() const
{
    return static_cast<Kind>(m_value.index());
}

QString JSONValue::stringValue() const
{
    const auto* s = std::get_if<QString>(&m_value);
    return s ? *s : QString();
}

double JSONValue::numberValue() const
{
    const auto* d = std::get_if<double>(&m_value);
    return d ? *d : 0.0;
}

bool JSONValue::boolValue() const
{
    const auto* b = std::get_if<bool>(&m_value);
    return b ? *b : false;
}

const JSONValue::Array& JSONValue::arrayValue() const
{
    // The result is a reference, so another kind needs an object that outlives the call; one
    // shared empty array serves them all.
    static const Array empty;
    const auto* a = std::get_if<Array>(&m_value);
    return a ? *a : empty;
}

const JSONValue::Object& JSONValue::objectValue() const
{
    static const Object empty;
    const auto* o = std::get_if<Object>(&m_value);
    return o ? *o : empty;
}

// The pointer leads into this value's own map and is good only while this value lives unchanged. A
// member that holds null gives a non-null pointer, which tells it apart from a missing key.
const JSONValue* JSONValue::find(const QString& key) const
{
    const auto* o = std::get_if<Object>(&m_value);
    if (!o)
        return nullptr;
    const auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

QString displayNumber(double value)
{
    // Whole numbers print without exponent or fraction: 3.0 gives "3" and 250000 gives "250000".
    // The bound keeps the cast within qint64; from 1e15 on the general format below takes over.
    if (std::isfinite(value) && std::round(value) == value && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // QString::number with the shortest-representation precision reads back as the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Nested values are flattened without brackets: {"a": [1, true]} reads "a: 1; yes".
QString JSONValue::displayString() const
{
    switch (kind()) {
    case Kind::string:
        return std::get<QString>(m_value);
    case Kind::number:
        return displayNumber(std::get<double>(m_value));
    case Kind::boolean:
        return std::get<bool>(m_value) ? QStringLiteral("yes") : QStringLiteral("no");
    case Kind::array: {
        QStringList parts;
        for (const JSONValue& e : std::get<Array>(m_value))
            parts.append(e.displayString());
        return parts.join(QStringLiteral("; "));
    }
    case Kind::object: {
        // std::map orders QString keys by UTF-16 code units; sort by code point for keys outside the BMP.
        std::vector<std::pair<QString, const JSONValue*>> entries;
        // Pointers avoid copying whole subtrees; they stay good because m_value does not change
        // during the call.
        for (const auto& [k, v] : std::get<Object>(m_value))
            entries.emplace_back(k, &v);
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return Text::scalarLess(a.first, b.first); });
        QStringList parts;
        for (const auto& [k, v] : entries)
            parts.append(k + QStringLiteral(": ") + v->displayString());
        return parts.join(QStringLiteral(", "));
    }
    // Null shows as an em dash.
    case Kind::null:
        return QString(QChar(0x2014));
    }
    return QString();
}

int JSONValue::clampedInt(double value, int lower, int upper)
{
    // NaN compares false with both bounds, so it is caught by name and gives the lower one. Both
    // bounds are tested before the cast, because converting a double beyond the range of int is
    // undefined.
    if (std::isnan(value) || value <= lower)
        return lower;
    if (value >= upper)
        return upper;
    // Halves round away from zero: within 1 to 10, 2.5 gives 3. A value strictly between two whole
    // bounds cannot round past either.
    return static_cast<int>(std::round(value));
}

QJsonValue JSONValue::toJson() const
{
    switch (kind()) {
    case Kind::string:
        return std::get<QString>(m_value);
    case Kind::number:
        return std::get<double>(m_value);
    case Kind::boolean:
        return std::get<bool>(m_value);
    case Kind::array: {
        QJsonArray a;
        for (const JSONValue& e : std::get<Array>(m_value))
            a.append(e.toJson());
        return a;
    }
    case Kind::object: {
        QJsonObject o;
        for (const auto& [k, v] : std::get<Object>(m_value))
            o.insert(k, v.toJson());
        return o;
    }
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    }
    return QJsonValue(QJsonValue::Null);
}

// Recurses into arrays and objects, so one unsupported value at any depth fails the whole
// conversion. Numbers become doubles, which hold whole numbers exactly up to 2^53.
JSONValue JSONValue::fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return boolean(value.toBool());
    case QJsonValue::Double:
        return number(value.toDouble());
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Array: {
        Array a;
        const QJsonArray arr = value.toArray();
        a.reserve(arr.size());
        for (const QJsonValue& e : arr)
            a.append(fromJson(e));
        return array(std::move(a));
    }
    case QJsonValue::Object: {
        Object o;
        const QJsonObject obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            o.emplace(it.key(), fromJson(it.value()));
        return object(std::move(o));
    }
    case QJsonValue::Undefined:
        break;
    }
    throw DecodingError(QStringLiteral("unsupported JSON value"));
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    return a.m_value == b.m_value;
}
