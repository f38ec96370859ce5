/*
 * Builds chat messages, moving text and timestamp into place, and converts roles to and from their
 * stored names through the EnumTraits table that the header specialises after the struct.
 */
#include "models/ChatMessage.h"

ChatMessage::ChatMessage(QUuid id, Role role, QString text, QDateTime timestamp, bool hadImage,
                         std::optional<QUuid> sessionID, std::optional<QUuid> relatedInterventionID)
    : id(id), role(role), text(std::move(text)), timestamp(std::move(timestamp)), hadImage(hadImage),
      sessionID(sessionID), relatedInterventionID(relatedInterventionID)
{
}

QString ChatMessage::roleRawValue(Role role)
{
    return Json::enumName(role);
}

std::optional<ChatMessage::Role> ChatMessage::roleFromRawValue(const QString& raw)
{
    return Json::enumFromName<Role>(raw);
}
