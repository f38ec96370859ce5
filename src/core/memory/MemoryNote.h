#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "models/JsonCodec.h"

// The section a note belongs to; the declaration order is the order of the sections in the resident
// memory text.
enum class MemoryCategory
{
    preferences,
    currentContext,
    goals,
    aspirations,
    history,
    misc,
    journeys
};

// What sort of statement a note is. Only `correction` changes how a note is rendered.
enum class MemoryKind
{
    fact,
    preference,
    goal,
    event,
    pattern,
    inference,
    correction,
    strategy,
    unresolvedIntent
};

// Where a note came from. `explicitUser` notes survive a clean-up that leaves them out.
enum class MemorySource
{
    explicitUser,
    systemObserved,
    assistantConfirmed,
    librarianSynthesis,
    meetingNotes
};

// `archived` and `superseded` notes stay out of prompts and lists.
enum class MemoryStatus
{
    active,
    archived,
    superseded
};

template <> struct Json::EnumTraits<MemoryCategory>
{
    static constexpr std::array cases{
        std::pair{MemoryCategory::preferences, "preferences"},
        std::pair{MemoryCategory::currentContext, "currentContext"},
        std::pair{MemoryCategory::goals, "goals"},
        std::pair{MemoryCategory::aspirations, "aspirations"},
        std::pair{MemoryCategory::history, "history"},
        std::pair{MemoryCategory::misc, "misc"},
        std::pair{MemoryCategory::journeys, "journeys"},
    };
};

template <> struct Json::EnumTraits<MemoryKind>
{
    static constexpr std::array cases{
        std::pair{MemoryKind::fact, "fact"},
        std::pair{MemoryKind::preference, "preference"},
        std::pair{MemoryKind::goal, "goal"},
        std::pair{MemoryKind::event, "event"},
        std::pair{MemoryKind::pattern, "pattern"},
        std::pair{MemoryKind::inference, "inference"},
        std::pair{MemoryKind::correction, "correction"},
        std::pair{MemoryKind::strategy, "strategy"},
        std::pair{MemoryKind::unresolvedIntent, "unresolvedIntent"},
    };
};

template <> struct Json::EnumTraits<MemorySource>
{
    static constexpr std::array cases{
        std::pair{MemorySource::explicitUser, "explicitUser"},
        std::pair{MemorySource::systemObserved, "systemObserved"},
        std::pair{MemorySource::assistantConfirmed, "assistantConfirmed"},
        std::pair{MemorySource::librarianSynthesis, "librarianSynthesis"},
        std::pair{MemorySource::meetingNotes, "meetingNotes"},
    };
};

template <> struct Json::EnumTraits<MemoryStatus>
{
    static constexpr std::array cases{
        std::pair{MemoryStatus::active, "active"},
        std::pair{MemoryStatus::archived, "archived"},
        std::pair{MemoryStatus::superseded, "superseded"},
    };
};

// Stored values, reading (exact, case-sensitive; anything else gives nothing) and all cases in
// declaration order, for each enumeration.
namespace MemoryCategories {
QString rawValue(MemoryCategory category);
std::optional<MemoryCategory> fromRawValue(const QString& raw);
QList<MemoryCategory> allCases();
// The section title ("Current Context" for currentContext).
QString displayName(MemoryCategory category);
} // namespace MemoryCategories

namespace MemoryKinds {
QString rawValue(MemoryKind kind);
std::optional<MemoryKind> fromRawValue(const QString& raw);
QList<MemoryKind> allCases();
} // namespace MemoryKinds

namespace MemorySources {
QString rawValue(MemorySource source);
std::optional<MemorySource> fromRawValue(const QString& raw);
QList<MemorySource> allCases();
} // namespace MemorySources

namespace MemoryStatuses {
QString rawValue(MemoryStatus status);
std::optional<MemoryStatus> fromRawValue(const QString& raw);
QList<MemoryStatus> allCases();
} // namespace MemoryStatuses

// One remembered statement about the user.
struct MemoryNote
{
    QUuid id;
    QString text;
    MemoryCategory category = MemoryCategory::misc;
    MemoryKind kind = MemoryKind::fact;
    MemorySource source = MemorySource::librarianSynthesis;
    std::optional<double> confidence;
    QDateTime createdAt;
    QDateTime lastObservedAt;
    qint64 observationCount = 1;
    // Carried along for the notes' creators; the store never fills or reads it.
    QList<QUuid> supersedes;
    MemoryStatus status = MemoryStatus::active;
    bool isTemporary = false;
    std::optional<QDateTime> expiresAt;

    friend bool operator==(const MemoryNote&, const MemoryNote&) = default;

    // Missing or null keys keep the member defaults above (id and text are required); fromJson fills
    // the two dates.
    static constexpr auto jsonFields()
    {
        using Json::Missing;
        return std::make_tuple(Json::field("id", &MemoryNote::id), Json::field("text", &MemoryNote::text),
                               Json::field("category", &MemoryNote::category, Missing::UseDefault),
                               Json::field("kind", &MemoryNote::kind, Missing::UseDefault),
                               Json::field("source", &MemoryNote::source, Missing::UseDefault),
                               Json::field("confidence", &MemoryNote::confidence),
                               Json::field("createdAt", &MemoryNote::createdAt, Missing::UseDefault),
                               Json::field("lastObservedAt", &MemoryNote::lastObservedAt, Missing::UseDefault),
                               Json::field("observationCount", &MemoryNote::observationCount, Missing::UseDefault),
                               Json::field("supersedes", &MemoryNote::supersedes, Missing::UseDefault),
                               Json::field("status", &MemoryNote::status, Missing::UseDefault),
                               Json::field("isTemporary", &MemoryNote::isTemporary, Missing::UseDefault),
                               Json::field("expiresAt", &MemoryNote::expiresAt));
    }

    QJsonValue toJson() const;
    // Lenient: notes of older versions may hold no more than an id and a text. A missing or null
    // field takes its default (createdAt = the time of reading, lastObservedAt = createdAt); a value of
    // the wrong type or an unknown enumeration value is still an error.
    static MemoryNote fromJson(const QJsonValue& value, const QDateTime& readAt);
    static MemoryNote fromJson(const QJsonValue& value);
};
