#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "models/JsonCodec.h"

// One entry of the conversation. `id` is fixed once created; lists of messages are keyed by it.
struct ChatMessage
{
    enum class Role
    {
        user,
        assistant,
        system
    };

    ChatMessage() = default;
    ChatMessage(QUuid id, Role role, QString text, QDateTime timestamp, bool hadImage,
                std::optional<QUuid> sessionID = std::nullopt,
                std::optional<QUuid> relatedInterventionID = std::nullopt);

    QUuid id;
    Role role = Role::user;
    QString text;
    QDateTime timestamp;
    // A screenshot went to the model with this message (or was captured during this reply's turn).
    bool hadImage = false;
    // The daily session active when the message was written.
    std::optional<QUuid> sessionID;
    // The check-in whose text this message carries.
    std::optional<QUuid> relatedInterventionID;

    static QString roleRawValue(Role role);
    // Exact, case-sensitive match of a stored role value.
    static std::optional<Role> roleFromRawValue(const QString& raw);

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &ChatMessage::id), Json::field("role", &ChatMessage::role),
            Json::field("text", &ChatMessage::text), Json::field("timestamp", &ChatMessage::timestamp),
            Json::field("hadImage", &ChatMessage::hadImage), Json::field("sessionID", &ChatMessage::sessionID),
            Json::field("relatedInterventionID", &ChatMessage::relatedInterventionID));
    }

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

template <> struct Json::EnumTraits<ChatMessage::Role>
{
    static constexpr std::array cases{
        std::pair{ChatMessage::Role::user, "user"},
        std::pair{ChatMessage::Role::assistant, "assistant"},
        std::pair{ChatMessage::Role::system, "system"},
    };
};
