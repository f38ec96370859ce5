#pragma once

#include <QString>

#include <tuple>

#include "models/JSONValue.h"
#include "models/JsonCodec.h"

// One settings change the model proposes; whether the key and value are allowed is decided when it is handled.
struct ProposedSettingsChange
{
    QString key;
    JSONValue value;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("key", &ProposedSettingsChange::key),
                               Json::field("value", &ProposedSettingsChange::value));
    }

    friend bool operator==(const ProposedSettingsChange&, const ProposedSettingsChange&) = default;
};
