// Every stored file a user may edit by hand (meetings.json is a list of MeetingRecord). The first byte picks the
// record, the rest is the file. A file either fails to decode with a DecodingError or gives a record that, written back
// the way the store writes it and read again, is the same record: nothing a load accepts is changed or lost by the next
// save.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include "FuzzSupport.h"
#include "chat/ProposalManager.h"
#include "checkins/AccountabilityRule.h"
#include "checkins/ActivitySession.h"
#include "checkins/InterventionRecord.h"
#include "integrations/CalendarSyncState.h"
#include "integrations/CanvasSyncState.h"
#include "integrations/SyncState.h"
#include "llm/UsageCounter.h"
#include "meetings/MeetingRecord.h"
#include "memes/MemeManifest.h"
#include "memory/DailySession.h"
#include "memory/DatedObservation.h"
#include "memory/MemoryStoreData.h"
#include "memory/PeriodSummary.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/TemporaryContext.h"
#include "models/AppSettings.h"
#include "models/ChatMessage.h"
#include "models/JsonReader.h"
#include "platform/VdirCalendarProvider.h"
#include "storage/JSONFileStore.h"

namespace {

// The file as the store reads it: JsonReader, then the record's decoder.
template <typename T> std::optional<T> load(const QByteArray& bytes)
{
    const std::optional<QJsonValue> value = JsonReader::parse(bytes);
    if (!value)
        return std::nullopt;
    try {
        return Json::decode<T>(*value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

template <typename T> void roundTrip(const QByteArray& bytes)
{
    const std::optional<T> first = load<T>(bytes);
    if (!first)
        return;
    const QJsonValue written = Json::encode(*first);
    const QByteArray file = JSONFileStore::encode(written);
    const std::optional<T> second = load<T>(file);
    if (!second) {
        std::fprintf(stderr, "a saved record does not load again:\n%s\n", file.constData());
        FUZZ_CHECK(false);
    }
    const QJsonValue rewritten = Json::encode(*second);
    if (rewritten != written) {
        std::fprintf(stderr, "a record changed on its way through the file:\n%s\n%s\n", file.constData(),
                     JSONFileStore::encode(rewritten).constData());
        FUZZ_CHECK(false);
    }
}

void memeManifest(const QByteArray& bytes)
{
    const std::optional<MemeManifest> first = MemeManifest::fromBytes(bytes);
    if (!first)
        return;
    const std::optional<MemeManifest> second = MemeManifest::fromBytes(first->toBytes());
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(*second == *first);
}

// Equal as JSON: a number written from a double may come back held as an integer (Qt prints 9.223372036854776e17
// as 922337203685477600), so numbers compare by value.
bool sameJson(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() == b.toDouble();
    if (a.type() != b.type())
        return false;
    if (a.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x.at(i), y.at(i)))
                return false;
        return true;
    }
    if (a.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!sameJson(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    return a == b;
}

// The reader itself: what it accepts, written out by the store and read again, is the same value.
void rawJson(const QByteArray& bytes)
{
    const std::optional<QJsonValue> first = JsonReader::parse(bytes);
    if (!first)
        return;
    const QByteArray file = JSONFileStore::encode(*first);
    const std::optional<QJsonValue> second = JsonReader::parse(file);
    if (!second || !sameJson(*second, *first)) {
        std::fprintf(stderr, "a value changed on its way through the file:\n%s\n", file.constData());
        if (second)
            std::fprintf(stderr, "read back as:\n%s\n", JSONFileStore::encode(*second).constData());
        FUZZ_CHECK(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 20) {
    case 0:
        roundTrip<AppSettings>(bytes);
        break;
    case 1:
        roundTrip<MemoryStoreData>(bytes);
        break;
    case 2:
        roundTrip<QList<ChatMessage>>(bytes);
        break;
    case 3:
        roundTrip<QList<DailySession>>(bytes);
        break;
    case 4:
        roundTrip<QList<DatedObservation>>(bytes);
        break;
    case 5:
        roundTrip<QList<PeriodSummary>>(bytes);
        break;
    case 6:
        roundTrip<QList<TemporaryContext>>(bytes);
        break;
    case 7:
        roundTrip<ReferenceMemoryData>(bytes);
        break;
    case 8:
        roundTrip<ProposalManager::SavedState>(bytes);
        break;
    case 9:
        roundTrip<QList<AccountabilityRule>>(bytes);
        break;
    case 10:
        roundTrip<QList<InterventionRecord>>(bytes);
        break;
    case 11:
        roundTrip<QList<ActivitySession>>(bytes);
        break;
    case 12:
        roundTrip<UsageCounter::Snapshot>(bytes);
        break;
    case 13:
        roundTrip<CalendarSyncState>(bytes);
        break;
    case 14:
        roundTrip<CanvasSyncState>(bytes);
        break;
    case 15:
        roundTrip<CalendarAccessRecord>(bytes);
        break;
    case 16:
        roundTrip<QList<MeetingRecord>>(bytes);
        break;
    case 17:
        memeManifest(bytes);
        break;
    case 18:
        rawJson(bytes);
        break;
    case 19:
        roundTrip<SyncState>(bytes);
        break;
    }
    return 0;
}
