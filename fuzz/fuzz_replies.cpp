// The readers of what the librarian and the meme classifier models answer, the JSON object finder they share, the
// lenient and strict date readers, and short-id lookup. Each gives a value that holds together or nothing.

#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

#include <cmath>

#include "FuzzSupport.h"
#include "librarian/LibrarianReplies.h"
#include "llm/LLMReplies.h"
#include "memes/MemeClassifierService.h"
#include "models/IDPrefix.h"
#include "util/Dates.h"

namespace {

// A reply the reader accepts keeps its meaning when written back as JSON and read again.
template <typename T> void reply(const QString& text)
{
    const std::optional<T> first = LLMReplies::read<T>(text);
    if (!first)
        return;
    const QJsonValue written = Json::encode(*first);
    FUZZ_CHECK(written.isObject());
    const QString json = QString::fromUtf8(QJsonDocument(written.toObject()).toJson());
    // The object is cut out by plain brace counting, quotation marks not considered: a text holding an unbalanced
    // brace cuts the object short by design, and that reply is dropped.
    if (LLMReplies::extractJSONObject(json) != json.trimmed())
        return;
    const std::optional<T> second = LLMReplies::read<T>(json);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(Json::encode(*second) == written);
}

void dates(const QString& text)
{
    for (const QTimeZone& zone : {QTimeZone::utc(), QTimeZone(QByteArrayLiteral("Europe/Berlin")),
                                  QTimeZone(QByteArrayLiteral("Pacific/Kiritimati"))}) {
        if (const std::optional<QDateTime> date = Dates::fromModel(text, zone))
            FUZZ_CHECK(date->isValid());
    }
    if (const std::optional<QDateTime> stored = Dates::fromStore(text)) {
        FUZZ_CHECK(stored->isValid());
        // The strict form is canonical: the date writes back as the very text it was read from.
        FUZZ_CHECK(Dates::toStore(*stored) == text);
        FUZZ_CHECK(Dates::fromStore(Dates::toStore(*stored)) == stored);
    }
}

void shortIds(const QString& text)
{
    struct Item
    {
        QUuid id;
    };
    static const QList<Item> items = {
        {QUuid(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"))},
        {QUuid(QStringLiteral("1b4e28ff-0000-4000-8000-000000000001"))},
        {QUuid(QStringLiteral("7f3c2a10-0b1d-4e57-9b2a-1c2d3e4f5a6b"))},
    };
    const IDPrefixResolution<Item> resolved = IDPrefix::resolve(text, items);
    qsizetype matching = 0;
    for (const Item& item : items)
        matching += Uuids::toText(item.id).toLower().startsWith(text.toLower()) ? 1 : 0;
    FUZZ_CHECK(resolved.isFound() == (matching == 1));
    FUZZ_CHECK(resolved.item.has_value() == resolved.isFound());
    if (resolved.isFound())
        FUZZ_CHECK(IDPrefix::shortId(resolved.item->id).startsWith(text.toLower().left(8)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    const QString text = Fuzz::text(data, size);

    if (const std::optional<QString> object = LLMReplies::extractJSONObject(text)) {
        FUZZ_CHECK(object->startsWith(QLatin1Char('{')) && object->endsWith(QLatin1Char('}')));
        FUZZ_CHECK(text.contains(*object));
    }
    reply<LibrarianReplies::Extraction>(text);
    reply<LibrarianReplies::Closeout>(text);
    reply<LibrarianReplies::Weekly>(text);
    reply<LibrarianReplies::Cleanup>(text);

    if (const auto reaction = MemeClassifierService::parseReaction(text))
        FUZZ_CHECK(std::isfinite(reaction->second) && reaction->second >= 0 && reaction->second <= 1);

    if (size <= 64) {
        dates(text);
        shortIds(text);
    }
    return 0;
}
