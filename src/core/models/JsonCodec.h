/*
 * Converts C++ values to QJsonValue and back through specialisations of Codec, chosen by type at
 * compile time. encode and decode are the entry points; the codecs for optionals, containers and
 * records call the codec of what they hold, so nested data is walked by its types. Records are
 * unfolded by encodeFields and decodeFields. A bad value throws DecodingError, and each array, map
 * or record it passes on the way out puts its index or key in front, so the final message reads as
 * a path to the value.
 */
#pragma once

// One field list per record drives both directions of its JSON mapping.
//
//   struct Foo {
//       QString name;
//       std::optional<int> count;
//       static constexpr auto jsonFields()
//       {
//           return std::make_tuple(Json::field("name", &Foo::name), Json::field("count", &Foo::count));
//       }
//   };
//
// Absent optionals are not written and read back as nothing; a missing non-optional key is a decoding
// error unless its field is marked Json::Missing::UseDefault; an enum is written as its case name
// (Json::EnumTraits) and an unknown name is a decoding error. A record that needs a lenient or custom
// reading provides `static T fromJson(const QJsonValue&)` and `QJsonValue toJson() const` instead.

#include <QByteArray>
#include <QCborValue>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/Dates.h"
#include "util/Uuids.h"

// Thrown when stored data does not fit the wanted type. After passing through the containers a
// message looks like: key "roles": [1]: unknown value "x".
class DecodingError : public std::runtime_error
{
public:
    explicit DecodingError(const QString& message) : std::runtime_error(message.toStdString()) {}
    // what() holds UTF-8, as toStdString wrote it, so keys and values outside ASCII survive each
    // catch and rethrow.
    QString message() const { return QString::fromStdString(what()); }
};

// A value that has no stored form: writing it would give a file the reader refuses.
class EncodingError : public std::runtime_error
{
public:
    explicit EncodingError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

namespace Json {

// Specialise for each stored enumeration:
//   template <> struct EnumTraits<CoachMode> {
//       static constexpr std::array cases{std::pair{CoachMode::openEnded, "openEnded"}, ...};
//   };
template <typename E> struct EnumTraits;

// An enum without a table matches no Codec, so trying to store it fails to compile instead of
// writing a bare number.
template <typename E>
concept RegisteredEnum = std::is_enum_v<E> && requires
{
    EnumTraits<E>::cases;
};

// A value missing from the table gives a null string, so each enumerator that can be stored needs
// an entry.
template <RegisteredEnum E> QString enumName(E value)
{
    for (const auto& [v, name] : EnumTraits<E>::cases)
        if (v == value)
            return QString::fromLatin1(name);
    return QString();
}

// Table names are read as Latin-1 here and in enumName, so they must keep to that range to compare
// as written.
template <RegisteredEnum E> std::optional<E> enumFromName(const QString& name)
{
    for (const auto& [v, n] : EnumTraits<E>::cases)
        if (name == QLatin1String(n))
            return v;
    return std::nullopt;
}

// The order is that of the table, not of the enum; callers that promise declaration order depend
// on the two agreeing.
template <RegisteredEnum E> QList<E> allCases()
{
    QList<E> out;
    for (const auto& [v, n] : EnumTraits<E>::cases)
        out.append(v);
    return out;
}

// What an absent key means for a non-optional member. Optional members ignore this setting and
// become empty.
enum class Missing
{
    Required,
    UseDefault
};

// One entry of a record's field list, tying a JSON key to a member. The name is kept as a bare
// pointer, so it should be a string literal.
template <typename R, typename M> struct Field
{
    const char* name;
    M R::*member;
    Missing missing;
};

template <typename R, typename M>
constexpr Field<R, M> field(const char* name, M R::*member, Missing missing = Missing::Required)
{
    return Field<R, M>{name, member, missing};
}

template <typename T>
concept FieldRecord = requires
{
    T::jsonFields();
};

// Both functions are needed, and fromJson must return exactly T; with only one of them, a type
// falls back to its field list if it has one.
template <typename T>
concept CustomRecord = requires(const T& t, const QJsonValue& v)
{
    {
        T::fromJson(v)
        } -> std::same_as<T>;
    {
        t.toJson()
        } -> std::convertible_to<QJsonValue>;
};

// Left undefined on purpose: a type without a matching specialisation is a compile error.
template <typename T> struct Codec;

template <typename T> QJsonValue encode(const T& value)
{
    return Codec<T>::encode(value);
}

// T appears only in the result, so the caller must name it: decode<QString>(v).
template <typename T> T decode(const QJsonValue& value)
{
    return Codec<T>::decode(value);
}

template <typename T> struct IsOptional : std::false_type
{
};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type
{
};

inline QString kindName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Being noreturn, it lets the codecs check the kind in one line and carry on with the conversion.
[[noreturn]] inline void typeMismatch(const char* expected, const QJsonValue& got)
{
    throw DecodingError(QStringLiteral("expected %1, found %2").arg(QLatin1String(expected), kindName(got)));
}

template <> struct Codec<bool>
{
    static QJsonValue encode(bool v) { return v; }
    static bool decode(const QJsonValue& v)
    {
        // toBool gives false for another kind instead of failing, so the kind has to be checked
        // first. The codecs for numbers and strings check for the same reason.
        if (!v.isBool())
            typeMismatch("a boolean", v);
        return v.toBool();
    }
};

// The exact whole number a JSON number holds, or nothing for a fraction or a value outside signed 64 bits.
// A number held as an integer is exact (Qt's parser and JsonReader keep whole-number literals that fit 64 bits
// so); one held as a double counts only below 2^53, where no other literal can have been rounded into it.
inline std::optional<qint64> exactWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    // QJsonValue reports a single number kind, while a CBOR value keeps integers and doubles
    // apart.
    const QCborValue held = QCborValue::fromJsonValue(v);
    if (held.isInteger())
        return held.toInteger();
    const double d = held.toDouble();
    // A double of 3.0 gives 3 and 2.5 gives nothing. 9007199254740992, which is 2^53, also gives
    // nothing, because 9007199254740993 rounds to the same double.
    if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < std::ldexp(1.0, 53))
        return static_cast<qint64>(d);
    return std::nullopt;
}

template <typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I>
{
    static QJsonValue encode(I v) { return static_cast<qint64>(v); }
    static I decode(const QJsonValue& v)
    {
        if (!v.isDouble())
            typeMismatch("a whole number", v);
        const std::optional<qint64> n = exactWholeNumber(v);
        // in_range compares without sign conversion: 300 is refused for an 8-bit member and -1 for
        // an unsigned one, where a plain cast would wrap. The message shows the exact integer if
        // there is one, otherwise the double to 17 digits.
        if (!n || !std::in_range<I>(*n))
            throw DecodingError(QStringLiteral("number %1 is not a whole number in range")
                                    .arg(n ? QString::number(*n) : QString::number(v.toDouble(), 'g', 17)));
        return static_cast<I>(*n);
    }
};

template <> struct Codec<double>
{
    static QJsonValue encode(double v)
    {
        // JSON has no such number: it would be written as null, which no double field reads back.
        if (!std::isfinite(v))
            throw EncodingError(QStringLiteral("the number %1 has no stored form").arg(v));
        return v;
    }
    static double decode(const QJsonValue& v)
    {
        if (!v.isDouble())
            typeMismatch("a number", v);
        return v.toDouble();
    }
};

template <> struct Codec<QString>
{
    static QJsonValue encode(const QString& v) { return v; }
    static QString decode(const QJsonValue& v)
    {
        if (!v.isString())
            typeMismatch("a string", v);
        return v.toString();
    }
};

template <> struct Codec<QDateTime>
{
    static QJsonValue encode(const QDateTime& v)
    {
        // Only dates the strict reader takes back: an invalid date or a year beyond four digits would make the
        // whole file undecodable at the next start.
        const int year = v.isValid() ? v.toUTC().date().year() : 0;
        // An invalid date counts as year 0 and fails here too. The year is taken in UTC: 23:00 on
        // 31 December 9999 at UTC-5 already falls in year 10000.
        if (year < 1 || year > 9999)
            throw EncodingError(QStringLiteral("a date outside the years 1 to 9999 has no stored form"));
        return Dates::toStore(v);
    }
    static QDateTime decode(const QJsonValue& v)
    {
        // The string codec runs first, so a number is reported as the wrong kind and only a
        // malformed text as a bad date. The UUID and enum codecs are layered the same way.
        const auto d = Dates::fromStore(Codec<QString>::decode(v));
        if (!d)
            throw DecodingError(QStringLiteral("expected an ISO-8601 date, found \"%1\"").arg(v.toString()));
        return *d;
    }
};

template <> struct Codec<QUuid>
{
    static QJsonValue encode(const QUuid& v) { return Uuids::toText(v); }
    static QUuid decode(const QJsonValue& v)
    {
        const auto id = Uuids::fromText(Codec<QString>::decode(v));
        if (!id)
            throw DecodingError(QStringLiteral("expected a UUID, found \"%1\"").arg(v.toString()));
        return *id;
    }
};

// Binary data is written as base64 text.
template <> struct Codec<QByteArray>
{
    static QJsonValue encode(const QByteArray& v) { return QString::fromLatin1(v.toBase64()); }
    static QByteArray decode(const QJsonValue& v)
    {
        const QString s = Codec<QString>::decode(v);
        // Without the abort option, characters outside the alphabet would be skipped and damaged
        // data accepted. toLatin1 turns characters it cannot hold into "?", which is outside the
        // alphabet too, so they also fail.
        auto result = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            throw DecodingError(QStringLiteral("expected base64 data"));
        return *result;
    }
};

// Passes the value through untouched, so a required member of this type accepts an explicit null
// but not a missing key.
template <> struct Codec<QJsonValue>
{
    static QJsonValue encode(const QJsonValue& v) { return v; }
    static QJsonValue decode(const QJsonValue& v) { return v; }
};

template <RegisteredEnum E> struct Codec<E>
{
    static QJsonValue encode(E v) { return enumName(v); }
    static E decode(const QJsonValue& v)
    {
        const QString name = Codec<QString>::decode(v);
        const auto e = enumFromName<E>(name);
        if (!e)
            throw DecodingError(QStringLiteral("unknown value \"%1\"").arg(name));
        return *e;
    }
};

template <typename T> struct Codec<std::optional<T>>
{
    // An empty optional becomes null, which keeps its place in an array or its key in a map. As a
    // record field it never gets this far, since encodeFields leaves it out.
    static QJsonValue encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : QJsonValue(); }
    static std::optional<T> decode(const QJsonValue& v)
    {
        if (v.isNull() || v.isUndefined())
            return std::nullopt;
        return Codec<T>::decode(v);
    }
};

// Shared by lists, vectors and sets. The element type is passed separately so that its codec is
// chosen explicitly.
template <typename Seq, typename T> struct SequenceCodec
{
    static QJsonValue encode(const Seq& seq)
    {
        QJsonArray a;
        for (const auto& e : seq)
            a.append(Codec<T>::encode(e));
        return a;
    }
    static Seq decode(const QJsonValue& v)
    {
        if (!v.isArray())
            typeMismatch("an array", v);
        Seq out;
        const QJsonArray a = v.toArray();
        // Counts the input elements, not the size of the result, so the position in an error stays
        // right even when a set has dropped duplicates.
        int index = 0;
        for (const QJsonValue& e : a) {
            try {
                // Only a set's insert returns a pair with a second member, so this test picks
                // insert for sets and push_back for lists and vectors.
                if constexpr (requires(Seq s, T t) { s.insert(std::move(t)).second; })
                    out.insert(Codec<T>::decode(e));
                else
                    out.push_back(Codec<T>::decode(e));
            } catch (const DecodingError& err) {
                // The nested message is filled in last, so a percent sign in it is not taken for a
                // place marker.
                throw DecodingError(QStringLiteral("[%1]: %2").arg(index).arg(err.message()));
            }
            ++index;
        }
        return out;
    }
};

template <typename T> struct Codec<QList<T>> : SequenceCodec<QList<T>, T>
{
};
template <typename T> struct Codec<std::vector<T>> : SequenceCodec<std::vector<T>, T>
{
};
// Sets are written as arrays; duplicates collapse on reading.
template <typename T> struct Codec<std::set<T>> : SequenceCodec<std::set<T>, T>
{
};

template <typename Map, typename T> struct MapCodec
{
    static QJsonValue encode(const Map& map)
    {
        QJsonObject o;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Standard map iterators point to a pair with first and second; Qt's offer key() and
            // value() instead.
            if constexpr (requires { it->first; })
                o.insert(it->first, Codec<T>::encode(it->second));
            else
                o.insert(it.key(), Codec<T>::encode(it.value()));
        }
        return o;
    }
    static Map decode(const QJsonValue& v)
    {
        if (!v.isObject())
            typeMismatch("an object", v);
        Map out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            try {
                out.insert({it.key(), Codec<T>::decode(it.value())});
            } catch (const DecodingError& err) {
                // Both texts go into one arg call, so a key that contains "%2" is not itself
                // replaced.
                throw DecodingError(QStringLiteral("key \"%1\": %2").arg(it.key(), err.message()));
            }
        }
        return out;
    }
};

template <typename T> struct Codec<QMap<QString, T>>
{
    static QJsonValue encode(const QMap<QString, T>& map)
    {
        QJsonObject o;
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), Codec<T>::encode(it.value()));
        return o;
    }
    static QMap<QString, T> decode(const QJsonValue& v)
    {
        // MapCodec's decode inserts pairs, while QMap's insert takes key and value separately, so
        // a standard map stands in between. Errors keep the same form this way.
        std::map<QString, T> m = MapCodec<std::map<QString, T>, T>::decode(v);
        QMap<QString, T> out;
        for (auto& [k, val] : m)
            out.insert(k, std::move(val));
        return out;
    }
};
template <typename T> struct Codec<std::map<QString, T>> : MapCodec<std::map<QString, T>, T>
{
};

// Encodes the fields of a record into an existing object (used by custom readers that keep the
// field list for writing).
template <FieldRecord R> void encodeFields(const R& record, QJsonObject& out)
{
    // apply unpacks the field tuple and the comma fold runs the inner lambda once per field, in
    // list order. A return inside the lambda therefore skips one field, not the rest. Keys already
    // in the object stay unless a field has the same name.
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
                    const auto& value = record.*(f.member);
                    if constexpr (IsOptional<M>::value) {
                        if (!value)
                            return;
                    }
                    out.insert(QLatin1String(f.name), Codec<M>::encode(value));
                }(),
                ...);
        },
        R::jsonFields());
}

// Fills the record in place, field by field, and ignores keys that no field names. If one field
// throws, the earlier ones are already set, so a caller should discard the record then, as happens
// when it is a local variable.
template <FieldRecord R> void decodeFields(const QJsonObject& in, R& record)
{
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = std::remove_cvref_t<decltype(record.*(f.member))>;
                    const QJsonValue v = in.value(QLatin1String(f.name));
                    const bool absent = v.isUndefined() || v.isNull();
                    if (absent) {
                        if constexpr (IsOptional<M>::value) {
                            // Overwrites even a default the member was given, so an absent key
                            // reads back as nothing.
                            record.*(f.member) = std::nullopt;
                            return;
                        }
                        // The member keeps the value it had on entry, normally its initialiser.
                        if (f.missing == Missing::UseDefault)
                            return;
                        // Only a missing key is reported here. An explicit null goes on to the
                        // codec, which gives the clearer "expected a string, found null".
                        if (v.isUndefined())
                            throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(f.name)));
                    }
                    try {
                        record.*(f.member) = Codec<M>::decode(v);
                    } catch (const DecodingError& err) {
                        throw DecodingError(QStringLiteral("key \"%1\": %2").arg(QLatin1String(f.name), err.message()));
                    }
                }(),
                ...);
        },
        R::jsonFields());
}

// A record may have both a field list and its own fromJson and toJson, as AppSettings does.
// Excluding custom records here leaves exactly one matching codec for it.
template <typename R>
requires(FieldRecord<R> && !CustomRecord<R>) struct Codec<R>
{
    static QJsonValue encode(const R& record)
    {
        QJsonObject o;
        encodeFields(record, o);
        return o;
    }
    static R decode(const QJsonValue& v)
    {
        if (!v.isObject())
            typeMismatch("an object", v);
        // The braces zero plain members that have no initialiser. The type must be
        // default-constructible, and fields marked UseDefault take their defaults from this
        // object.
        R record{};
        decodeFields(v.toObject(), record);
        return record;
    }
};

// Checking the kind of the value is left to the record's own fromJson. That function can still
// call decodeFields, which works on the field list and does not come back through this codec for
// the same record.
template <CustomRecord R> struct Codec<R>
{
    static QJsonValue encode(const R& record) { return record.toJson(); }
    static R decode(const QJsonValue& v) { return R::fromJson(v); }
};

} // namespace Json
