/*
 * Turns notes into JSON and back, and gives the four enumerations their stored names and section
 * titles. The enumeration functions forward to the Json templates, which work from the EnumTraits
 * tables in the header, so a stored spelling is changed there and not here. Reading a note seeds
 * the defaults that depend on the time first, then lets the decoded fields overwrite them.
 */
#include "memory/MemoryNote.h"

#include <QJsonObject>

namespace MemoryCategories {

QString rawValue(MemoryCategory value)
{
    return Json::enumName(value);
}

std::optional<MemoryCategory> fromRawValue(const QString& raw)
{
    return Json::enumFromName<MemoryCategory>(raw);
}

QList<MemoryCategory> allCases()
{
    return Json::allCases<MemoryCategory>();
}

} // namespace MemoryCategories

namespace MemoryKinds {

QString rawValue(MemoryKind value)
{
    return Json::enumName(value);
}

std::optional<MemoryKind> fromRawValue(const QString& raw)
{
    return Json::enumFromName<MemoryKind>(raw);
}

QList<MemoryKind> allCases()
{
    return Json::allCases<MemoryKind>();
}

} // namespace MemoryKinds

namespace MemorySources {

QString rawValue(MemorySource value)
{
    return Json::enumName(value);
}

std::optional<MemorySource> fromRawValue(const QString& raw)
{
    return Json::enumFromName<MemorySource>(raw);
}

QList<MemorySource> allCases()
{
    return Json::allCases<MemorySource>();
}

} // namespace MemorySources

namespace MemoryStatuses {

QString rawValue(MemoryStatus value)
{
    return Json::enumName(value);
}

std::optional<MemoryStatus> fromRawValue(const QString& raw)
{
    return Json::enumFromName<MemoryStatus>(raw);
}

QList<MemoryStatus> allCases()
{
    return Json::allCases<MemoryStatus>();
}

} // namespace MemoryStatuses

namespace MemoryCategories {

// There is no default case, so compilers that check switches can point out a category added
// without a title. MemoryStore prints the result as the heading of the category's section.
QString displayName(MemoryCategory category)
{
    switch (category) {
    case MemoryCategory::preferences:
        return QStringLiteral("Preferences");
    case MemoryCategory::currentContext:
        return QStringLiteral("Current Context");
    case MemoryCategory::goals:
        return QStringLiteral("Goals");
    case MemoryCategory::aspirations:
        return QStringLiteral("Aspirations");
    case MemoryCategory::history:
        return QStringLiteral("History");
    case MemoryCategory::misc:
        return QStringLiteral("Misc");
    case MemoryCategory::journeys:
        return QStringLiteral("Journeys");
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
    // QJsonValue::toObject() gives an empty object for any other type, so the mismatch has to be
    // reported before decoding.
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    MemoryNote note;
    note.createdAt = readAt;
    // Left invalid as a marker: if it is still invalid after decoding, it takes createdAt, which
    // may itself come from the file. A note created on 1 March without this key, read on 10 June,
    // gets 1 March for both.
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
