/*
 * Turns roles into wire text and back, with one switch serving both directions.
 */
#include "llm/LLMMessage.h"

QString LLMMessage::roleText(Role role)
{
    switch (role) {
    case Role::system:
        return QStringLiteral("system");
    case Role::user:
        return QStringLiteral("user");
    case Role::assistant:
        return QStringLiteral("assistant");
    case Role::tool:
        return QStringLiteral("tool");
    }
    return QString();
}

std::optional<LLMMessage::Role> LLMMessage::roleFromText(const QString& text)
{
    // A role left out of this list would never be recognised, even with its case in roleText.
    for (Role role : {Role::system, Role::user, Role::assistant, Role::tool})
        if (roleText(role) == text)
            return role;
    return std::nullopt;
}
