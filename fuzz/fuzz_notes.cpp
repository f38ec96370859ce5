// The notes service's answers: the response body, the chunk notes rendered from a chunk answer, and the mm:ss
// times inside it. Rendering never fails, and every time it writes reads back as a whole number of seconds.

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

#include "FuzzSupport.h"
#include "meetings/ChunkNotesAssembler.h"
#include "meetings/NotesResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = Fuzz::text(data, size);

    // The response as the notes client reads it.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        try {
            const NotesResponse response = Json::decode<NotesResponse>(document.object());
            FUZZ_CHECK(Json::decode<NotesResponse>(Json::encode(response)) == response);
        } catch (const DecodingError&) {
        }
    }

    // A chunk answer late in a long meeting: every stamp in the notes is a meeting time that reads back.
    for (double chunkStart : {0.0, 3599.5, 86400.0 * 365}) {
        const QString notes = ChunkNotesAssembler::render(text, chunkStart);
        FUZZ_CHECK(notes == ChunkNotesAssembler::render(text, chunkStart));
        static const QRegularExpression stamp(QStringLiteral(R"(^- \[(\d+:\d\d)\] )"),
                                              QRegularExpression::MultilineOption);
        for (auto it = stamp.globalMatch(notes); it.hasNext();) {
            const std::optional<double> at = ChunkNotesAssembler::parseMMSS(it.next().captured(1));
            FUZZ_CHECK(at && *at >= 0 && *at == std::trunc(*at));
        }
    }

    if (size <= 64) {
        if (const std::optional<double> seconds = ChunkNotesAssembler::parseMMSS(text)) {
            if (const std::optional<QString> shown = ChunkNotesAssembler::formatMMSS(*seconds)) {
                const std::optional<double> again = ChunkNotesAssembler::parseMMSS(*shown);
                FUZZ_CHECK(again && *again == std::max(0.0, std::trunc(*seconds)));
            }
        }
        ChunkNotesAssembler::mmss(text.size() ? text.front().unicode() * 1e13 : -1);
    }
    return 0;
}
