/*
 * Models an action as a case plus a variant with three payload types. Five cases share the
 * RuleProposal payload, so only kind() tells those apart; the mode and context cases each have a
 * payload of their own. Callers build values through the static factories, then read them through
 * accessors that return null when another payload is held.
 */
#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "chat/RuleProposal.h"
#include "models/CoachMode.h"

// One thing the model asks the application to do outside the chat: a proposal waiting for the user's
// confirmation, a temporary mode, or a temporary context.
class DarorAction
{
public:
    enum class Case
    {
        proposeRule,
        proposeCalendarEvent,
        proposeReminder,
        updateSettings,
        forgetMemory,
        setTemporaryMode,
        addContext
    };

    struct TemporaryMode
    {
        CoachMode mode = CoachMode::openEnded;
        int minutes = 0;
        friend bool operator==(const TemporaryMode&, const TemporaryMode&) = default;
    };

    struct Context
    {
        QString text;
        int minutes = 0;
        std::optional<QString> relatedApplication;
        bool suppressInterventions = true;
        friend bool operator==(const Context&, const Context&) = default;
    };

    static DarorAction proposeRule(RuleProposal proposal);
    static DarorAction proposeCalendarEvent(RuleProposal proposal);
    static DarorAction proposeReminder(RuleProposal proposal);
    static DarorAction updateSettings(RuleProposal proposal);
    static DarorAction forgetMemory(RuleProposal proposal);
    static DarorAction setTemporaryMode(CoachMode mode, int minutes);
    static DarorAction addContext(Context context);

    Case kind() const { return m_case; }
    bool isProposal() const { return std::holds_alternative<RuleProposal>(m_payload); }
    // The payload of the five proposal cases, else nothing.
    const RuleProposal* proposal() const { return std::get_if<RuleProposal>(&m_payload); }
    // Like the other payload accessors, this points into the action itself, so the pointer must
    // not outlive the action or an assignment to it.
    const TemporaryMode* temporaryMode() const { return std::get_if<TemporaryMode>(&m_payload); }
    const Context* context() const { return std::get_if<Context>(&m_payload); }

    // Compares the case as well as the payload: the same proposal wrapped by proposeRule and by
    // proposeReminder gives two unequal actions.
    friend bool operator==(const DarorAction&, const DarorAction&) = default;

private:
    DarorAction(Case kind, std::variant<RuleProposal, TemporaryMode, Context> payload);

    Case m_case;
    std::variant<RuleProposal, TemporaryMode, Context> m_payload;
};
