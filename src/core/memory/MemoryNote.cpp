#include "memory/MemoryNote.h"

#include <QJsonObject>

#define QUILLMERE_ENUM_HELPERS(Namespace, Enum)                                                              \
    namespace Namespace {                                                                                  \
    QString rawValue(Enum value) { return Json::enumName(value); }                                         \
    std::optional<Enum> fromRawValue(const QString& raw) { return Json::enumFromName<Enum>(raw); }         \
    QList<Enum> allCases() { return Json::allCases<Enum>(); }                                              \
    }

QUILLMERE_ENUM_HELPERS(MemoryCategories, MemoryCategory)
QUILLMERE_ENUM_HELPERS(MemoryKinds, MemoryKind)
QUILLMERE_ENUM_HELPERS(MemorySources, MemorySource)
QUILLMERE_ENUM_HELPERS(MemoryStatuses, MemoryStatus)

#undef QUILLMERE_ENUM_HELPERS

namespace MemoryCategories {

QString displayName(MemoryCategory category)
{
    switch (category) {
    case MemoryCategory::preferences: return QStringLiteral("Preferences");
    case MemoryCategory::currentContext: return QStringLiteral("Current Context");
    case MemoryCategory::goals: return QStringLiteral("Goals");
    case MemoryCategory::aspirations: return QStringLiteral("Aspirations");
    case MemoryCategory::history: return QStringLiteral("History");
    case MemoryCategory::misc: return QStringLiteral("Misc");
    case MemoryCategory::journeys: return QStringLiteral("Journeys");
    }
    return QString();
}

} // namespace MemoryCategories

QJsonValue MemoryNote::toJson() const
{
    QJsonObject object;
    Json::encodeFields(*this, object);
    return object;
}

MemoryNote MemoryNote::fromJson(const QJsonValue& value, const QDateTime& readAt)
{
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    MemoryNote note;
    note.createdAt = readAt;
    note.lastObservedAt = QDateTime();
    Json::decodeFields(value.toObject(), note);
    if (!note.lastObservedAt.isValid())
        note.lastObservedAt = note.createdAt;
    return note;
}

MemoryNote MemoryNote::fromJson(const QJsonValue& value)
{
    return fromJson(value, QDateTime::currentDateTimeUtc());
}
