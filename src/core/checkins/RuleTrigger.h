/*
 * Describes a trigger as plain data for JsonCodec: jsonFields pairs each key with its member, and
 * EnumTraits gives each Kind its name in the JSON. A new member needs its own entry in jsonFields,
 * while the defaulted equality takes it in by itself.
 */
#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "checkins/AppCategory.h"
#include "models/JsonCodec.h"

// What a rule watches and after how many minutes it may fire.
struct RuleTrigger
{
    enum class Kind
    {
        application,
        category
    };

    Kind kind = Kind::application;
    QList<QString> applicationNames;
    QList<QString> bundleIdentifiers;
    QList<QString> domains;
    std::optional<AppCategory> category;
    int thresholdMinutes = 0;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("kind", &RuleTrigger::kind), Json::field("applicationNames", &RuleTrigger::applicationNames),
            Json::field("bundleIdentifiers", &RuleTrigger::bundleIdentifiers),
            Json::field("domains", &RuleTrigger::domains), Json::field("category", &RuleTrigger::category),
            Json::field("thresholdMinutes", &RuleTrigger::thresholdMinutes));
    }

    friend bool operator==(const RuleTrigger&, const RuleTrigger&) = default;
};

// The names are spelled out, so renaming an enumerator leaves the JSON unchanged as long as its
// string stays.
template <> struct Json::EnumTraits<RuleTrigger::Kind>
{
    static constexpr std::array cases{
        std::pair{RuleTrigger::Kind::application, "application"},
        std::pair{RuleTrigger::Kind::category, "category"},
    };
};
