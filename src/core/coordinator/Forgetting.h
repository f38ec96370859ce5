#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "chat/RuleProposal.h"
#include "memory/DatedObservation.h"

class ChatNotes;
struct CoordinatorContext;

// Targeted forgetting the model asks for: checked against memory before the user sees it, and carried out
// against memory as it is when the user confirms.
class Forgetting
{
public:
    Forgetting(CoordinatorContext& context, ChatNotes& notes);

    // The proposal with the description of what will go as its name and summary, or nothing after a refusal
    // note in the chat.
    std::optional<RuleProposal> resolveForget(const RuleProposal& proposal);
    // Deletes and gives the result line. Throws WriteError::unsupported when the request lacks what its target
    // needs.
    QString executeForget(const ProposedForget& forget);

    // The filter part of an observation forget's description: "text \"…\", from …, to …, tags […]".
    static QString describeObservationFilter(const ProposedForget& forget);
    // One bound of an observation filter: an internet date-time with or without fractional seconds, or a bare
    // year-month-day (midnight UTC). Nothing for an absent, empty or unreadable text.
    static std::optional<QDateTime> parseISO(const std::optional<QString>& text);

private:
    QList<DatedObservation> matchingObservations(const ProposedForget& forget) const;
    int countUnder(const QString& path) const;

    CoordinatorContext& m_context;
    ChatNotes& m_notes;
};
