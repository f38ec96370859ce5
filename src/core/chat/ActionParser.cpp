/*
 * Splits a model reply into the text to show and the requests in the fenced block at its end.
 * parse and parseToolCalls have trailingFence measure that block, slice out its body and decode it
 * as JSON, while the strip functions search the text for fences themselves. App actions go through
 * ActionPayload, and so do native tool calls, which skip the text search. Decoding failures end as
 * an empty result, so the caller still gets its display text.
 */
#include "chat/ActionParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringView>

#include "chat/ActionPayload.h"

namespace {

const QString kFence = QStringLiteral("```");
// The line feed makes a fence close a block only at the start of a line, so backticks inside a
// JSON string on one line do not end it early.
const QString kClosingFence = QStringLiteral("\n```");
const QString kActionsTag = QStringLiteral("daror-actions");
const QString kToolsTag = QStringLiteral("daror-tools");
const QString kJsonTag = QStringLiteral("json");

bool isSpace(QChar c)
{
    // Unicode files the tab under control characters, not space separators, so it is named
    // separately.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Trims horizontal spaces only; line breaks stay.
QStringView trimSpaces(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<QJsonDocument> parseJson(const QString& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.trimmed().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

// The action objects of an envelope {"actions": [...]} or of a bare array; nothing when either shape fails.
std::optional<QList<ActionPayload>> decodePayloads(const QString& body)
{
    const auto doc = parseJson(body);
    if (!doc)
        return std::nullopt;
    // One object that throws gives up the whole list, even if earlier ones decoded.
    try {
        if (doc->isObject()) {
            const QJsonValue actions = doc->object().value(QStringLiteral("actions"));
            // An object without the key, such as {"tools": []}, is no envelope; this tells it from
            // an envelope whose list is empty.
            if (actions.isUndefined())
                return std::nullopt;
            return Json::decode<QList<ActionPayload>>(actions);
        }
        if (doc->isArray())
            return Json::decode<QList<ActionPayload>>(doc->array());
    } catch (const DecodingError&) {
    }
    return std::nullopt;
}

} // namespace

// Works backwards from the last fence. In "Hi\n```json\n[]\n```" the closing fence is at 14, the
// opening one at 3 and the line feed at 10, which gives the range 3 to 17, the body 10 to 14 and
// the tag "json".
std::optional<ActionParser::FenceMatch> ActionParser::trailingFence(const QString& text,
                                                                    const std::optional<QString>& language)
{
    const qsizetype close = text.lastIndexOf(kFence);
    if (close < 0)
        return std::nullopt;
    if (!QStringView(text).sliced(close + kFence.size()).trimmed().isEmpty())
        return std::nullopt;
    // The opening fence must lie wholly before the closing one.
    if (close < kFence.size())
        return std::nullopt;
    // Starting three units before the closing fence keeps the two from overlapping. The check
    // above also keeps this start from going negative, which lastIndexOf would count from the end
    // of the text.
    const qsizetype open = text.lastIndexOf(kFence, close - kFence.size());
    if (open < 0)
        return std::nullopt;
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'), open + kFence.size());
    // A line feed beyond the closing fence means both fences share a line, as in "```json```", so
    // there is no body.
    if (lineFeed < 0 || lineFeed > close)
        return std::nullopt;
    const QString tag =
        trimSpaces(QStringView(text).sliced(open + kFence.size(), lineFeed - open - kFence.size())).toString();
    if (language) {
        if (tag != *language)
            return std::nullopt;
    } else if (tag != kActionsTag && tag != kToolsTag && tag != kJsonTag && !tag.isEmpty()) {
        return std::nullopt;
    }
    return FenceMatch{open, close + kFence.size(), lineFeed, close, tag};
}

QList<DarorAction> ActionParser::decodeActions(const QString& body)
{
    QList<DarorAction> actions;
    if (const auto payloads = decodePayloads(body))
        for (const ActionPayload& payload : *payloads)
            actions.append(payload.toActions());
    return actions;
}

bool ActionParser::looksLikeActionBlock(const QString& body)
{
    return decodePayloads(body).has_value();
}

// A control tag hides the block even when its body cannot be read. A "json" or untagged block is
// hidden only if it decodes as actions, so an ordinary code sample stays visible.
ActionParser::ParseResult ActionParser::parse(const QString& text)
{
    const auto fence = trailingFence(text);
    if (!fence)
        return {stripControlFences(text), {}};
    const QString body = text.sliced(fence->bodyStart, fence->bodyEnd - fence->bodyStart);
    QList<DarorAction> actions;
    bool isControl = fence->tag == kActionsTag || fence->tag == kToolsTag;
    if (const auto payloads = decodePayloads(body)) {
        for (const ActionPayload& payload : *payloads)
            actions.append(payload.toActions());
        isControl = true;
    }
    if (!isControl)
        return {stripControlFences(text), {}};
    // Blocks before the last one are removed from the text too, but their actions are not read.
    return {stripControlFences(text.left(fence->fullStart)), actions};
}

// Each pass either removes one opener or leaves the loop, so the search can restart from the
// beginning and still end.
QString ActionParser::stripControlFences(const QString& input)
{
    QString text = input;
    for (const QString& tag : {kActionsTag, kToolsTag}) {
        const QString opener = kFence + tag;
        for (;;) {
            const qsizetype open = text.indexOf(opener);
            if (open < 0)
                break;
            const qsizetype afterTag = open + opener.size();
            const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'), afterTag);
            if (lineFeed < 0) {
                // An opener on the last line goes only when nothing but spaces follows it.
                if (trimSpaces(QStringView(text).sliced(afterTag)).isEmpty())
                    text.truncate(open);
                break;
            }
            // The search begins at the line feed itself, so an empty block, whose closing fence is
            // on the very next line, is matched as well.
            const qsizetype close = text.indexOf(kClosingFence, lineFeed);
            // A block that was never closed takes the rest of the text with it.
            if (close < 0) {
                text.truncate(open);
                break;
            }
            text.remove(open, close + kClosingFence.size() - open);
        }
    }
    return text.trimmed();
}

QString ActionParser::stripPartialFence(const QString& text)
{
    static const QString openers[] = {kFence + kActionsTag, kFence + kToolsTag, kFence + kJsonTag};
    for (const QString& opener : openers) {
        // Looking at the last opener is enough: if a closing fence follows it, that fence follows
        // the earlier ones too.
        const qsizetype at = text.lastIndexOf(opener);
        if (at < 0)
            continue;
        if (text.indexOf(kClosingFence, at) >= 0)
            continue;
        return QStringView(text).first(at).trimmed().toString();
    }
    return text;
}

// Nothing means there is no such block; a result with no calls means the block was there but empty
// or unreadable. Earlier control blocks stay in the display text, unlike in parse.
std::optional<ActionParser::ToolCallParse> ActionParser::parseToolCalls(const QString& text)
{
    const auto fence = trailingFence(text, kToolsTag);
    if (!fence)
        return std::nullopt;
    const QString body = text.sliced(fence->bodyStart, fence->bodyEnd - fence->bodyStart);
    return ToolCallParse{text.left(fence->fullStart).trimmed(), decodeToolCalls(body)};
}

// All or nothing: one malformed entry empties the list, so the calls before it are not returned
// either.
QList<MemoryToolCall> ActionParser::decodeToolCalls(const QString& body)
{
    const auto doc = parseJson(body);
    if (!doc || !doc->isObject())
        return {};
    const QJsonValue tools = doc->object().value(QStringLiteral("tools"));
    if (!tools.isArray())
        return {};
    QList<MemoryToolCall> calls;
    for (const QJsonValue& tool : tools.toArray()) {
        if (!tool.isObject())
            return {};
        const QJsonObject object = tool.toObject();
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue args = object.value(QStringLiteral("args"));
        if (!name.isString())
            return {};
        MemoryToolCall call{name.toString(), {}};
        if (args.isObject()) {
            try {
                call.args = JSONValue::fromJson(args).objectValue();
            } catch (const DecodingError&) {
                return {};
            }
        } else if (!args.isNull() && !args.isUndefined()) {
            return {};
        }
        calls.append(std::move(call));
    }
    return calls;
}

QList<DarorAction> ActionParser::actionsFromToolCall(const LLMToolCall& call)
{
    // Each action type needs at least one field, so a call without arguments could not yield an
    // action.
    if (call.arguments.empty())
        return {};
    return ActionPayload::fromToolArguments(call.name, call.arguments).toActions(ActionPayload::Route::native);
}

// Keeps the first action alone: a set_mascot call that also names a color scheme loses the scheme
// here.
std::optional<DarorAction> ActionParser::actionFromToolCall(const LLMToolCall& call)
{
    const QList<DarorAction> actions = actionsFromToolCall(call);
    if (actions.isEmpty())
        return std::nullopt;
    return actions.first();
}
