/*
 * Carries a reminder's title with an optional due time and optional notes; RuleProposal holds it
 * as the payload of its reminder kind, and the shared JSON codec reads and writes it through
 * jsonFields.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// A reminder the model proposes to add.
struct ProposedReminder
{
    QString title;
    std::optional<QDateTime> due;
    std::optional<QString> notes;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("title", &ProposedReminder::title),
                               Json::field("due", &ProposedReminder::due),
                               Json::field("notes", &ProposedReminder::notes));
    }

    friend bool operator==(const ProposedReminder&, const ProposedReminder&) = default;
};
