#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

#include "util/Uuids.h"

template <typename T> struct IDPrefixResolution
{
    enum class Outcome
    {
        found,
        unknown,
        ambiguous
    };
    Outcome outcome = Outcome::unknown;
    std::optional<T> item; // set only when found

    bool isFound() const { return outcome == Outcome::found; }
};

// Short ids ("[id:1a2b3c4d]") of UUID-identified records and the prefix lookup that resolves them.
namespace IDPrefix {

inline QString shortId(const QUuid& id)
{
    return Uuids::toText(id).left(8).toLower();
}

// Records must have a QUuid member `id`; the id accessor can be overridden.
template <typename T, typename IdOf>
IDPrefixResolution<T> resolve(const QString& prefix, const QList<T>& items, IdOf idOf)
{
    const QString wanted = prefix.toLower();
    IDPrefixResolution<T> result;
    int matches = 0;
    for (const T& item : items) {
        if (Uuids::toText(idOf(item)).toLower().startsWith(wanted)) {
            if (++matches == 1)
                result.item = item;
            else
                break;
        }
    }
    if (matches == 0) {
        result.item.reset();
        result.outcome = IDPrefixResolution<T>::Outcome::unknown;
    } else if (matches == 1) {
        result.outcome = IDPrefixResolution<T>::Outcome::found;
    } else {
        result.item.reset();
        result.outcome = IDPrefixResolution<T>::Outcome::ambiguous;
    }
    return result;
}

template <typename T> IDPrefixResolution<T> resolve(const QString& prefix, const QList<T>& items)
{
    return resolve(prefix, items, [](const T& t) { return t.id; });
}

} // namespace IDPrefix
