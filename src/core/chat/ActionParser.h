#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "chat/DarorAction.h"
#include "llm/LLMToolCall.h"
#include "librarian/MemoryToolCall.h"

// Reads the fenced control block at the end of a model reply ("daror-actions" for app actions,
// "daror-tools" for tool calls made through text) and removes control blocks from what the user sees.
// Stateless and pure: nothing is thrown or logged; an unreadable block simply yields nothing.
class ActionParser
{
public:
    ActionParser() = delete;

    struct ParseResult
    {
        QString displayText;
        QList<DarorAction> actions;
        friend bool operator==(const ParseResult&, const ParseResult&) = default;
    };

    struct ToolCallParse
    {
        QString displayText;
        QList<MemoryToolCall> calls;
        friend bool operator==(const ToolCallParse&, const ToolCallParse&) = default;
    };

    // Positions are UTF-16 indices into the searched text; ranges are half-open.
    struct FenceMatch
    {
        qsizetype fullStart = 0; // first backtick of the opening fence
        qsizetype fullEnd = 0;   // just after the closing fence
        qsizetype bodyStart = 0; // the line feed ending the opening line
        qsizetype bodyEnd = 0;   // first backtick of the closing fence
        QString tag;
    };

    // Splits a finished reply into the text the chat shows and the actions of its trailing block.
    static ParseResult parse(const QString& text);
    // Removes every "daror-actions" and "daror-tools" block and trims the result.
    static QString stripControlFences(const QString& text);
    // The streaming preview: cuts an unfinished control or json block off the end. Linear in the text,
    // since it runs on every streamed token.
    static QString stripPartialFence(const QString& text);
    // The calls of a trailing "daror-tools" block, or nothing when the reply does not end in one.
    static std::optional<ToolCallParse> parseToolCalls(const QString& text);

    // Native action calls: the actions one call of an action tool yields.
    static QList<DarorAction> actionsFromToolCall(const LLMToolCall& call);
    static std::optional<DarorAction> actionFromToolCall(const LLMToolCall& call);

    // The block at the very end of a text (only white space may follow it); with a language, its tag must
    // equal it, else it must be "daror-actions", "daror-tools", "json" or empty.
    static std::optional<FenceMatch> trailingFence(const QString& text,
                                                   const std::optional<QString>& language = std::nullopt);
    static QList<DarorAction> decodeActions(const QString& body);
    // True when the body decodes as an action envelope or array, even one yielding no action.
    static bool looksLikeActionBlock(const QString& body);
    static QList<MemoryToolCall> decodeToolCalls(const QString& body);
};
