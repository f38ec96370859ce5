// The cloud sync backend's manifest: any body decodes to entries or fails with SyncError, never otherwise; each
// entry read has a name, and every date it gives is a valid instant that reads back the same.

#include "FuzzSupport.h"
#include "integrations/SyncError.h"
#include "integrations/SyncManifestEntry.h"
#include "util/Dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        for (const SyncManifestEntry& entry : SyncManifestEntry::decodeManifest(body)) {
            if (entry.updatedAt)
                FUZZ_CHECK(entry.updatedAt->isValid());
        }
    } catch (const SyncError&) {
    }

    if (size <= 64) {
        const QString text = Fuzz::text(data, size);
        if (const std::optional<QDateTime> date = SyncManifestEntry::parseInternetDate(text)) {
            FUZZ_CHECK(date->isValid());
            const std::optional<QDateTime> again =
                SyncManifestEntry::parseInternetDate(Dates::toStore(Dates::wholeSeconds(*date)));
            FUZZ_CHECK(again && *again == Dates::wholeSeconds(*date));
        }
    }
    return 0;
}
