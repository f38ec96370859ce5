#pragma once

#include <QString>

#include <optional>

// Turns a chunk answer of the notes service into the Markdown notes stored for the chunk, moving every time stamp
// from chunk-relative to meeting-relative time. Also owns the mm:ss notation of meeting times.
class ChunkNotesAssembler
{
public:
    ChunkNotesAssembler() = delete;

    // Never fails: an answer without a decodable object is kept as its trimmed text.
    static QString render(const QString& rawResponse, double chunkStart);
    // "%02d:%02d" of whole seconds (truncated, negative as 0), minutes uncapped. A value that is not finite or too
    // large for whole seconds gives nothing.
    static std::optional<QString> formatMMSS(double seconds);
    // formatMMSS, with "00:00" for a value it cannot show; capture times are always finite.
    static QString mmss(double seconds);
    // "mm:ss" with two pieces that each read as a floating-point number; anything else gives nothing.
    static std::optional<double> parseMMSS(const QString& text);
};
