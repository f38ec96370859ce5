#pragma once

// Whether a value has a stored form, found without building it: what a caller checks before handing a value to a
// writer thread, so that a value the encoder would refuse never stands in for one that can be written. It walks the
// same field lists as the encoder and refuses what the encoder refuses (a number that is not finite, a date outside
// the years 1 to 9999), with the encoder's own error; a value of a type with its own writer and no field list is
// simply encoded.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "models/JsonCodec.h"

namespace Json {

namespace detail {

template <typename T> struct IsSequence : std::false_type
{
};
template <typename T> struct IsSequence<QList<T>> : std::true_type
{
};
template <typename T> struct IsSequence<std::vector<T>> : std::true_type
{
};
template <typename T> struct IsSequence<std::set<T>> : std::true_type
{
};

template <typename T> struct IsStringMap : std::false_type
{
};
template <typename T> struct IsStringMap<QMap<QString, T>> : std::true_type
{
};
template <typename T> struct IsStringMap<std::map<QString, T>> : std::true_type
{
};

} // namespace detail

// Throws the EncodingError that Json::encode(value) would throw; otherwise returns without encoding anything.
template <typename T> void checkStorable(const T& value)
{
    if constexpr (std::is_same_v<T, double>) {
        (void)Codec<double>::encode(value);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        // The encoder's own test, without formatting the text; a refused date goes to the encoder for its error.
        const int year = value.isValid() ? value.toUTC().date().year() : 0;
        if (year < 1 || year > 9999)
            (void)Codec<QDateTime>::encode(value);
    } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, QString> ||
                         std::is_same_v<T, QUuid> || std::is_same_v<T, QByteArray> || RegisteredEnum<T>) {
        // Every value of these has a stored form.
    } else if constexpr (IsOptional<T>::value) {
        if (value)
            checkStorable(*value);
    } else if constexpr (detail::IsSequence<T>::value) {
        for (const auto& element : value)
            checkStorable(element);
    } else if constexpr (detail::IsStringMap<T>::value) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if constexpr (requires { it->second; })
                checkStorable(it->second);
            else
                checkStorable(it.value());
        }
    } else if constexpr (FieldRecord<T>) {
        // Also a record with its own writer: each of those writes its field list.
        std::apply([&](const auto&... f) { (checkStorable(value.*(f.member)), ...); }, T::jsonFields());
    } else {
        (void)Codec<T>::encode(value);
    }
}

} // namespace Json
