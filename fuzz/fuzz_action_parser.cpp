// The reply control blocks: any reply text gives display text and actions without failing, fence positions stay
// inside the text, and what the streaming preview shows is always a piece of the reply.

#include "FuzzSupport.h"
#include "chat/ActionParser.h"

namespace {

void checkFence(const QString& text, const std::optional<ActionParser::FenceMatch>& fence)
{
    if (!fence)
        return;
    FUZZ_CHECK(0 <= fence->fullStart && fence->fullStart <= fence->bodyStart);
    FUZZ_CHECK(fence->bodyStart <= fence->bodyEnd && fence->bodyEnd <= fence->fullEnd);
    FUZZ_CHECK(fence->fullEnd <= text.size());
    FUZZ_CHECK(QStringView(text).sliced(fence->fullStart).startsWith(QLatin1String("```")));
    FUZZ_CHECK(QStringView(text).sliced(fence->fullEnd).trimmed().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    const QString text = Fuzz::text(data, size);

    checkFence(text, ActionParser::trailingFence(text));
    checkFence(text, ActionParser::trailingFence(text, QStringLiteral("daror-tools")));

    const ActionParser::ParseResult parsed = ActionParser::parse(text);
    FUZZ_CHECK(parsed == ActionParser::parse(text));
    if (!parsed.actions.isEmpty())
        FUZZ_CHECK(ActionParser::trailingFence(text).has_value());

    const QString stripped = ActionParser::stripControlFences(text);
    FUZZ_CHECK(stripped.size() <= text.size());

    // The preview only ever cuts the reply short.
    const QString preview = ActionParser::stripPartialFence(text);
    FUZZ_CHECK(preview == text || text.contains(preview));

    if (const auto tools = ActionParser::parseToolCalls(text)) {
        FUZZ_CHECK(tools->displayText.size() <= text.size());
        FUZZ_CHECK(ActionParser::trailingFence(text, QStringLiteral("daror-tools")).has_value());
    }

    // The same text as a block body and as the arguments of a native action call.
    const QList<DarorAction> decoded = ActionParser::decodeActions(text);
    if (!decoded.isEmpty())
        FUZZ_CHECK(ActionParser::looksLikeActionBlock(text));
    ActionParser::decodeToolCalls(text);
    const JSONValue::Object arguments = LLMToolCall::parseArguments(text);
    for (const char* name :
         {"propose_rule", "propose_calendar_event", "propose_reminder", "update_settings", "set_persona", "set_mascot",
          "forget_memory", "set_temporary_mode", "add_context", "unknown"}) {
        const LLMToolCall call{QStringLiteral("call_1"), QString::fromLatin1(name), text, arguments};
        ActionParser::actionsFromToolCall(call);
        ActionParser::actionFromToolCall(call);
    }
    return 0;
}
