#include "meetings/ChunkNotesAssembler.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "llm/LLMReplies.h"
#include "util/Text.h"

namespace {

struct Entry
{
    std::optional<QString> timestamp;
    std::optional<QString> text;
};

// Optional string member: missing or null is absent, anything but a string makes the answer undecodable.
bool optionalString(const QJsonObject& object, const char* key, std::optional<QString>& out)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// One section of the payload; false when its shape is wrong.
bool section(const QJsonObject& payload, const char* key, QList<Entry>& out)
{
    const QJsonValue v = payload.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isArray())
        return false;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isObject())
            return false;
        Entry e;
        const QJsonObject o = item.toObject();
        if (!optionalString(o, "timestamp", e.timestamp) || !optionalString(o, "text", e.text))
            return false;
        out.append(e);
    }
    return true;
}

} // namespace

QString ChunkNotesAssembler::render(const QString& rawResponse, double chunkStart)
{
    const QString fallback = Text::trimmed(rawResponse);
    const std::optional<QJsonObject> object = LLMReplies::objectOf(rawResponse);
    if (!object)
        return fallback;

    static const std::pair<const char*, const char*> sections[] = {
        {"topics", "Topics"},
        {"decisions", "Decisions"},
        {"actionItems", "Action Items"},
        {"keyExplanations", "Key Explanations"},
    };
    QList<QList<Entry>> entries;
    for (const auto& [key, title] : sections) {
        QList<Entry> list;
        if (!section(*object, key, list))
            return fallback;
        entries.append(list);
    }

    QStringList blocks;
    for (qsizetype s = 0; s < entries.size(); ++s) {
        QStringList lines;
        for (const Entry& e : entries.at(s)) {
            const QString text = e.text ? Text::trimmed(*e.text) : QString();
            if (text.isEmpty())
                continue;
            std::optional<QString> stamp;
            if (e.timestamp)
                if (const auto offset = parseMMSS(*e.timestamp))
                    stamp = formatMMSS(chunkStart + *offset);
            lines.append(stamp ? QStringLiteral("- [%1] %2").arg(*stamp, text) : QStringLiteral("- ") + text);
        }
        if (!lines.isEmpty())
            blocks.append(QStringLiteral("## ") + QLatin1String(sections[s].second) + QLatin1Char('\n') +
                          lines.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

std::optional<QString> ChunkNotesAssembler::formatMMSS(double seconds)
{
    // A model's "1e400:00" reads as infinity; converting that (or anything past the 64-bit range) to an integer
    // is undefined, so such a time is not shown at all.
    if (!std::isfinite(seconds) || seconds >= 9.0e15)
        return std::nullopt;
    // Negative times show as 0; clamp before converting, since a huge negative one is past the range as well.
    const qint64 whole = seconds <= 0 ? 0 : static_cast<qint64>(std::trunc(seconds));
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString ChunkNotesAssembler::mmss(double seconds)
{
    return formatMMSS(seconds).value_or(QStringLiteral("00:00"));
}

std::optional<double> ChunkNotesAssembler::parseMMSS(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    const QStringList pieces = text.mid(begin, end - begin).split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    double values[2] = {};
    for (int i = 0; i < 2; ++i) {
        const QString& piece = pieces.at(i);
        // QString::toDouble tolerates surrounding white space; the reading here does not.
        if (piece.isEmpty() || piece.front().isSpace() || piece.back().isSpace())
            return std::nullopt;
        bool ok = false;
        values[i] = piece.toDouble(&ok);
        if (!ok) {
            // Qt refuses "inf" and overflowing numbers; an overflow still reads as infinity, as strtod does.
            const QByteArray latin = piece.toLatin1();
            char* stop = nullptr;
            const double v = std::strtod(latin.constData(), &stop);
            if (stop != latin.constData() + latin.size() || latin.size() != piece.size())
                return std::nullopt;
            values[i] = v;
        }
    }
    return values[0] * 60 + values[1];
}
