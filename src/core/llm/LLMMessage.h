#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "llm/LLMToolCall.h"

// One message of a conversation sent to a model.
struct LLMMessage
{
    enum class Role
    {
        system,
        user,
        assistant,
        tool
    };

    Role role = Role::user;
    QString content;
    // JPEG bytes of a screenshot; only a user message carries it onto the wire.
    std::optional<QByteArray> imageJPEG;
    // The function calls an assistant message made.
    std::optional<QList<LLMToolCall>> toolCalls;
    // On a tool message: the id of the call it answers.
    std::optional<QString> toolCallID;

    // The text form is the case name, sent unchanged as the wire role.
    static QString roleText(Role role);
    // Exact match of a case name; anything else gives nothing.
    static std::optional<Role> roleFromText(const QString& text);

    friend bool operator==(const LLMMessage&, const LLMMessage&) = default;
};
