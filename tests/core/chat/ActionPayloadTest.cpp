/*
 * Checks how action requests from the model are turned into DarorAction values, along two routes
 * that treat the same input differently. One helper decodes a JSON block of actions, the other a
 * native tool call, and the tests run both and compare the resulting proposals, modes and
 * contexts. In the cases here the block route keeps out-of-range numbers and empty strings but
 * fails on a wrongly typed field, while the native route clamps numbers, turns empty optional
 * strings into unset values and falls back to defaults. The tests share no mutable state and need
 * no event loop.
 */
#include <gtest/gtest.h>

#include "chat/ActionParser.h"
#include "chat/ActionPayload.h"

namespace {

// Wraps one object in the actions envelope, so the size of the returned list tells how many
// actions that single object produced. The object text is spliced in unparsed and must itself be
// valid JSON.
QList<DarorAction> fromBlock(const char* object)
{
    return ActionParser::decodeActions(QStringLiteral("{\"actions\":[") + QString::fromUtf8(object) +
                                       QStringLiteral("]}"));
}

// Fills in both forms of the arguments, the raw JSON text and the map parsed from it, so that the
// call is consistent whichever form the parser reads.
QList<DarorAction> fromNative(const char* name, const char* arguments)
{
    LLMToolCall call;
    call.id = QStringLiteral("call_1");
    call.name = QString::fromUtf8(name);
    call.argumentsJSON = QString::fromUtf8(arguments);
    call.arguments = LLMToolCall::parseArguments(call.argumentsJSON);
    return ActionParser::actionsFromToolCall(call);
}

// Returns a reference into the list, so the list must outlive its use; a temporary list lasts
// until the end of the full expression that calls this. A wrong count is recorded as a failure.
const RuleProposal& only(const QList<DarorAction>& actions)
{
    // The static empty proposal gives the failing path something valid to refer to. The test then
    // goes on to report its other checks instead of indexing an empty list.
    static const RuleProposal none;
    EXPECT_EQ(actions.size(), 1);
    if (actions.size() != 1 || !actions[0].proposal())
        return none;
    return *actions[0].proposal();
}

TEST(ActionPayloadRule, BlockRouteKeepsNumbersAndFiltersWords)
{
    // The mode list holds a duplicate, a capitalised name and an unknown word, and just one mode
    // survives: names match case-sensitively and the result is a set. "Direct" fails the same way
    // and falls back to gentle, whereas "direct" below is recognised.
    const auto actions = fromBlock(R"({"type":"propose_rule","proposalId":"r1","rule":{"name":"",
        "applicationMatch":["Safari"],"domainMatch":["reddit.com"],"thresholdMinutes":20000,"cooldownMinutes":0,
        "excludedModes":["relaxing","relaxing","Relaxing","napping"],"responseStyle":"Direct","extra":true}})");
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].kind(), DarorAction::Case::proposeRule);
    const RuleProposal& p = *actions[0].proposal();
    EXPECT_EQ(p.kind, RuleProposal::Kind::rule);
    EXPECT_EQ(p.proposalId, QStringLiteral("r1"));
    EXPECT_EQ(p.name, QString());
    EXPECT_EQ(p.applicationMatch, QList<QString>{QStringLiteral("Safari")});
    EXPECT_TRUE(p.bundleIDMatch.isEmpty());
    EXPECT_EQ(p.domainMatch, QList<QString>{QStringLiteral("reddit.com")});
    // The block route does not clamp: 20000 and 0 arrive unchanged here, while the native test
    // below gets 10080 and 1 from the same two numbers.
    EXPECT_EQ(p.thresholdMinutes, 20000);
    EXPECT_EQ(p.cooldownMinutes, 0);
    EXPECT_EQ(p.excludedModes, std::set<CoachMode>{CoachMode::relaxing});
    EXPECT_EQ(p.responseStyle, InterventionStyle::gentle);
    EXPECT_EQ(p.status, RuleProposal::Status::pending);
    EXPECT_FALSE(p.id.isNull());
    // A rule carries none of the optional payloads, so one combined check covers the four of them.
    EXPECT_FALSE(p.event || p.reminder || p.settingsChange || p.forget);

    const auto direct = fromBlock(
        R"({"type":"propose_rule","proposalId":"r2","rule":{"name":"x","thresholdMinutes":5,"responseStyle":"direct"}})");
    EXPECT_EQ(only(direct).responseStyle, InterventionStyle::direct);
    // No cooldown was given in this object, so the default of 120 applies. That differs from the
    // explicit 0 above, which was kept.
    EXPECT_EQ(only(direct).cooldownMinutes, 120);
    // The id is generated for each decoded proposal and is separate from the proposalId that the
    // model supplies.
    EXPECT_NE(only(direct).id, p.id);
}

TEST(ActionPayloadRule, NativeRouteClampsAndNeedsANameAndThreshold)
{
    // Both numbers are out of range and are pulled to the nearest bound: 20000 goes down to 10080
    // and 0 goes up to 1.
    const auto actions = fromNative("propose_rule", R"({"proposalId":"r1","name":"Focus","thresholdMinutes":20000,
        "cooldownMinutes":0,"applicationMatch":["Slack",3,"",null],"excludedModes":["focus"]})");
    const RuleProposal& p = only(actions);
    EXPECT_EQ(p.thresholdMinutes, 10080);
    EXPECT_EQ(p.cooldownMinutes, 1);
    // The number and the null are dropped from the list, but the empty string stays as an element.
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(p.applicationMatch, (QList<QString>{QStringLiteral("Slack"), QString()}));
    EXPECT_EQ(p.excludedModes, std::set<CoachMode>{CoachMode::focus});

    // A cooldown of the wrong type counts as absent on this route: the string "9" is not
    // converted, and the default of 120 is used.
    EXPECT_EQ(
        only(fromNative("propose_rule", R"({"proposalId":"r","name":"n","thresholdMinutes":5,"cooldownMinutes":"9"})"))
            .cooldownMinutes,
        120);
    // Each argument set breaks one requirement: an empty name, a threshold given as text, no
    // threshold, and no proposalId. For these fields the native route has no default to fall back
    // to, so no action results.
    for (const char* args : {R"({"proposalId":"r","name":"","thresholdMinutes":5})",
                             R"({"proposalId":"r","name":"n","thresholdMinutes":"5"})",
                             R"({"proposalId":"r","name":"n"})", R"({"name":"n","thresholdMinutes":5})"})
        EXPECT_TRUE(fromNative("propose_rule", args).isEmpty()) << args;
}

TEST(ActionPayloadRule, DecodingFailuresDropTheWholeBlock)
{
    const char* valid = R"({"type":"set_temporary_mode","mode":"focus"})";
    // The faults are, in order, a rule without a threshold, a fractional threshold, text where a
    // boolean belongs, a number among the tags, and minutes given as text.
    for (const char* bad : {R"({"type":"propose_rule","proposalId":"r","rule":{"name":"x"}})",
                            R"({"type":"propose_rule","proposalId":"r","rule":{"name":"x","thresholdMinutes":5.5}})",
                            R"({"type":"add_context","text":"t","suppressInterventions":"yes"})",
                            R"({"type":"forget_memory","proposalId":"f","target":"note","tags":["a",1]})",
                            R"({"type":"set_temporary_mode","mode":"focus","minutes":"30"})"}) {
        const QString both = QStringLiteral("[") + QString::fromUtf8(valid) + ',' + QString::fromUtf8(bad) + ']';
        EXPECT_TRUE(ActionParser::decodeActions(both).isEmpty()) << bad;
    }
    // A whole-valued number is an integer.
    EXPECT_EQ(fromBlock(R"({"type":"set_temporary_mode","mode":"focus","minutes":30.0})")[0].temporaryMode()->minutes,
              30);
}

TEST(ActionPayloadEvents, CalendarAndReminderDates)
{
    // The end "later" is no date, which leaves the end unset without losing the event. An unusable
    // start is treated more strictly further down, where it costs the whole proposal.
    const auto event = fromBlock(R"({"type":"propose_calendar_event","proposalId":"e1","title":"Dentist",
        "start":"2026-07-28T15:00:00Z","end":"later","notes":"","calendarName":"Home"})");
    const RuleProposal& p = only(event);
    EXPECT_EQ(p.kind, RuleProposal::Kind::calendarEvent);
    EXPECT_EQ(p.name, QStringLiteral("Dentist"));
    ASSERT_TRUE(p.event.has_value());
    EXPECT_EQ(p.event->start, QDateTime(QDate(2026, 7, 28), QTime(15, 0), Qt::UTC));
    EXPECT_FALSE(p.event->end.has_value());
    // The comparison is with an optional, so an unset value would fail here. It pins down that the
    // block route keeps an empty string as a value.
    EXPECT_EQ(p.event->notes, QString(""));
    EXPECT_EQ(p.event->calendarName, QStringLiteral("Home"));
    // Non-rule proposals still have the rule fields, filled with their defaults: a cooldown of 120
    // and a threshold of 0.
    EXPECT_EQ(p.cooldownMinutes, 120);
    EXPECT_EQ(p.thresholdMinutes, 0);

    const auto native = fromNative("propose_calendar_event", R"({"proposalId":"e1","title":"Dentist",
        "start":"2026-07-28T15:00:00Z","notes":"","calendarName":""})");
    // The same empty strings become unset on the native route, so code that reads notes or
    // calendarName must cope with both an empty and an unset value.
    EXPECT_FALSE(only(native).event->notes.has_value());
    EXPECT_FALSE(only(native).event->calendarName.has_value());

    // The start has no zone designator and is refused, and since an event needs a start, nothing
    // is produced. Leaving the start out altogether gives the same result.
    EXPECT_TRUE(
        fromBlock(R"({"type":"propose_calendar_event","proposalId":"e","title":"T","start":"2026-07-28T15:00:00"})")
            .isEmpty());
    EXPECT_TRUE(fromBlock(R"({"type":"propose_calendar_event","proposalId":"e","title":"T"})").isEmpty());

    // An unreadable due date leaves the reminder without one, as the due date is optional.
    const auto reminder = fromBlock(R"({"type":"propose_reminder","proposalId":"m","title":"Call mum","due":"soon"})");
    EXPECT_EQ(only(reminder).kind, RuleProposal::Kind::reminder);
    ASSERT_TRUE(only(reminder).reminder.has_value());
    EXPECT_EQ(only(reminder).reminder->title, QStringLiteral("Call mum"));
    EXPECT_FALSE(only(reminder).reminder->due.has_value());
}

TEST(ActionPayloadEvents, ParseDate)
{
    const QDateTime at(QDate(2026, 7, 28), QTime(15, 0), Qt::UTC);
    // Accepted texts have a date, a time with seconds and a zone, with an optional fraction.
    // QDateTime compares instants, so 17:00 at +02:00 equals 15:00 UTC. Surrounding white space,
    // including a trailing line break, makes the text invalid.
    const struct
    {
        const char* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2026-07-28T15:00:00Z", at},
        {"2026-07-28T17:00:00+02:00", at},
        {"2026-07-28T15:00:00.250Z", at.addMSecs(250)},
        {"2026-07-28T15:00:00", std::nullopt},
        {"2026-07-28", std::nullopt},
        {"2026-07-28T15:00Z", std::nullopt},
        {" 2026-07-28T15:00:00Z", std::nullopt},
        {"2026-07-28T15:00:00Z\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActionPayload::parseDate(QString::fromUtf8(c.text)), c.expected) << c.text;
    // An absent text gives an absent date, so callers can pass an optional field straight through.
    EXPECT_FALSE(ActionPayload::parseDate(std::nullopt).has_value());
}

TEST(ActionPayloadSettings, ValuesAreReReadAndNamedPerRoute)
{
    // Text that is itself JSON is read a second time, so "60" is stored as the number 60, while
    // "1, 2" is not valid JSON and stays text. The stored value is the same on both routes and
    // only the display name differs: the block route shows the text as received, "true", and the
    // native route words the parsed value, "yes". A real boolean reads "no" on both.
    const struct
    {
        const char* value;
        JSONValue stored;
        const char* blockName;
        const char* nativeName;
    } cases[] = {
        {R"("60")", JSONValue::number(60), "timer → 60", "timer → 60"},
        {R"("true")", JSONValue::boolean(true), "timer → true", "timer → yes"},
        {R"("\"hi\"")", JSONValue::string(QStringLiteral("hi")), "timer → \"hi\"", "timer → hi"},
        {R"("[1,2]")", JSONValue::array({JSONValue::number(1), JSONValue::number(2)}), "timer → [1,2]", "timer → 1; 2"},
        {R"("hello")", JSONValue::string(QStringLiteral("hello")), "timer → hello", "timer → hello"},
        {R"("1, 2")", JSONValue::string(QStringLiteral("1, 2")), "timer → 1, 2", "timer → 1, 2"},
        {"false", JSONValue::boolean(false), "timer → no", "timer → no"},
    };
    for (const auto& c : cases) {
        // The value is spliced in with no added quotes because the table entries are already JSON,
        // including their own quotes where the value is text.
        const QByteArray object =
            QByteArray(R"({"type":"update_settings","proposalId":"s","key":"timer","value":)") + c.value + "}";
        const QByteArray args = QByteArray(R"({"proposalId":"s","key":"timer","value":)") + c.value + "}";
        // The lists live in the braced initializer, which lasts for the whole loop, so the
        // proposal reference taken in the body stays valid.
        for (const auto& [actions, name] : {std::pair{fromBlock(object.constData()), c.blockName},
                                            std::pair{fromNative("update_settings", args.constData()), c.nativeName}}) {
            const RuleProposal& p = only(actions);
            // The helper has already recorded a wrong count, but the test would carry on. This
            // assertion stops it before the next line indexes the list.
            ASSERT_EQ(actions.size(), 1) << c.value;
            EXPECT_EQ(actions[0].kind(), DarorAction::Case::updateSettings);
            EXPECT_EQ(p.kind, RuleProposal::Kind::settingsChange);
            EXPECT_EQ(p.name, QString::fromUtf8(name)) << c.value;
            ASSERT_TRUE(p.settingsChange.has_value());
            EXPECT_EQ(p.settingsChange->key, QStringLiteral("timer"));
            EXPECT_EQ(p.settingsChange->value, c.stored) << c.value;
        }
    }

    // An explicit null is refused on the block route but is a legitimate value on the native one,
    // where it is stored as null and shown as a dash.
    EXPECT_TRUE(fromBlock(R"({"type":"update_settings","proposalId":"s","key":"timer","value":null})").isEmpty());
    const auto nullValue = fromNative("update_settings", R"({"proposalId":"s","key":"timer","value":null})");
    EXPECT_EQ(only(nullValue).settingsChange->value, JSONValue::null());
    EXPECT_EQ(only(nullValue).name, QStringLiteral("timer → —"));
}

TEST(ActionPayloadSettings, PersonaAndMascot)
{
    // A persona request has no payload of its own: it becomes a settings change under the key
    // companionPersona, with the label "persona" in the name.
    const auto persona = fromBlock(R"({"type":"set_persona","proposalId":"p","persona":"Deadpan Roommate"})");
    EXPECT_EQ(only(persona).name, QStringLiteral("persona → Deadpan Roommate"));
    EXPECT_EQ(only(persona).settingsChange,
              (ProposedSettingsChange{QStringLiteral("companionPersona"),
                                      JSONValue::string(QStringLiteral("Deadpan Roommate"))}));

    // One request yields two proposals, mascot first. The second takes the id with "-scheme"
    // appended, so "P" and "P-scheme" can be told apart by their ids.
    for (const auto& actions :
         {fromBlock(R"({"type":"set_mascot","proposalId":"P","mascot":"axolotl","colorScheme":"pink"})"),
          fromNative("set_mascot", R"({"proposalId":"P","mascot":"axolotl","colorScheme":"pink"})")}) {
        ASSERT_EQ(actions.size(), 2);
        EXPECT_EQ(actions[0].proposal()->proposalId, QStringLiteral("P"));
        EXPECT_EQ(actions[0].proposal()->name, QStringLiteral("form → axolotl"));
        EXPECT_EQ(actions[0].proposal()->settingsChange->key, QStringLiteral("mascot"));
        EXPECT_EQ(actions[1].proposal()->proposalId, QStringLiteral("P-scheme"));
        EXPECT_EQ(actions[1].proposal()->name, QStringLiteral("color scheme → pink"));
        EXPECT_EQ(
            actions[1].proposal()->settingsChange,
            (ProposedSettingsChange{QStringLiteral("mascotColorScheme"), JSONValue::string(QStringLiteral("pink"))}));
    }
    // An empty colour scheme counts as not given, so the mascot proposal comes alone, even on the
    // block route, which keeps other empty strings.
    EXPECT_EQ(fromBlock(R"({"type":"set_mascot","proposalId":"P","mascot":"mouse","colorScheme":""})").size(), 1);
}

TEST(ActionPayloadDirect, TemporaryModeAndContext)
{
    // Without minutes a mode lasts 60. An explicit 0 stays 0 from a block but is raised to 1 from
    // a native call, and there minutes given as text are ignored in favour of 60.
    EXPECT_EQ(fromBlock(R"({"type":"set_temporary_mode","mode":"studying"})"),
              QList<DarorAction>{DarorAction::setTemporaryMode(CoachMode::studying, 60)});
    EXPECT_EQ(fromBlock(R"({"type":"set_temporary_mode","mode":"studying","minutes":0})"),
              QList<DarorAction>{DarorAction::setTemporaryMode(CoachMode::studying, 0)});
    EXPECT_EQ(fromNative("set_temporary_mode", R"({"mode":"studying","minutes":0})"),
              QList<DarorAction>{DarorAction::setTemporaryMode(CoachMode::studying, 1)});
    EXPECT_EQ(fromNative("set_temporary_mode", R"({"mode":"studying","minutes":"5"})"),
              QList<DarorAction>{DarorAction::setTemporaryMode(CoachMode::studying, 60)});

    EXPECT_EQ(fromBlock(R"({"type":"add_context","text":"Exam week","relatedApplication":""})"),
              QList<DarorAction>{DarorAction::addContext({QStringLiteral("Exam week"), 60, QString(""), true})});
    // Three native rules meet here: 20000 minutes are clamped to 10080, the empty application
    // becomes unset, and the text "no" is not a boolean, so suppression keeps its default of true.
    EXPECT_EQ(
        fromNative("add_context",
                   R"({"text":"Exam week","minutes":20000,"relatedApplication":"","suppressInterventions":"no"})"),
        QList<DarorAction>{DarorAction::addContext({QStringLiteral("Exam week"), 10080, std::nullopt, true})});
    // A JSON false is what switches suppression off; the block route rejects the text "yes" in the
    // decoding test above.
    EXPECT_EQ(fromBlock(R"({"type":"add_context","text":"x","minutes":5,"suppressInterventions":false})")[0]
                  .context()
                  ->suppressInterventions,
              false);
}

TEST(ActionPayloadForget, TargetsAndFilters)
{
    const auto all = fromBlock(R"({"type":"forget_memory","proposalId":"f","target":"temporaryContext"})");
    EXPECT_EQ(all[0].kind(), DarorAction::Case::forgetMemory);
    EXPECT_EQ(only(all).name, QStringLiteral("forget temporaryContext"));
    // Comparing the whole struct proves that each filter stays unset when just a target is given.
    EXPECT_EQ(only(all).forget, (ProposedForget{ProposedForget::Target::temporaryContext, std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, QString()}));

    // The empty id becomes unset and the number among the tags is skipped, leaving "a" and "b" in
    // their order. On the block route a number among the tags fails the decoding.
    const auto native = fromNative(
        "forget_memory", R"({"proposalId":"f","target":"observations","id":"","query":"gym","tags":["a",2,"b"]})");
    ASSERT_TRUE(only(native).forget.has_value());
    EXPECT_FALSE(only(native).forget->id.has_value());
    EXPECT_EQ(only(native).forget->query, QStringLiteral("gym"));
    EXPECT_EQ(only(native).forget->tags, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));

    const auto keptEmpty = fromBlock(R"({"type":"forget_memory","proposalId":"f","target":"note","id":""})");
    // The block route keeps the empty id as a set value, so an empty id and no id are different
    // states for whatever consumes the request.
    EXPECT_EQ(only(keptEmpty).forget->id, QString(""));
}

TEST(ActionPayloadRequests, UnusableRequestsGiveNothing)
{
    // Each object fails for one reason, such as a capitalised type, target or mode, an empty
    // required text, an absent field or an unknown type. All are well-formed JSON, so it is the
    // content that is refused.
    for (const char* object : {
             R"({"type":"Propose_rule","proposalId":"r","rule":{"name":"x","thresholdMinutes":1}})",
             R"({"type":"propose_rule","proposalId":"","rule":{"name":"x","thresholdMinutes":1}})",
             R"({"type":"propose_rule","proposalId":"r"})",
             R"({"type":"propose_reminder","proposalId":"r","title":""})",
             R"({"type":"update_settings","proposalId":"r","value":1})",
             R"({"type":"set_persona","proposalId":"r","persona":""})",
             R"({"type":"set_mascot","mascot":"mouse"})",
             R"({"type":"forget_memory","proposalId":"f","target":"Note"})",
             R"({"type":"forget_memory","proposalId":"f"})",
             R"({"type":"set_temporary_mode","mode":"Focus"})",
             R"({"type":"add_context","text":""})",
             R"({"type":"make_coffee"})",
         })
        EXPECT_TRUE(fromBlock(object).isEmpty()) << object;
    EXPECT_TRUE(fromNative("add_context", "{}").isEmpty());
    EXPECT_TRUE(fromNative("add_context", R"({"text":5})").isEmpty());
    // A tool name that is not an action gives an empty list rather than an error, even with
    // arguments that would suit an action.
    EXPECT_TRUE(fromNative("memory_search", R"({"text":"x"})").isEmpty());
    EXPECT_FALSE(ActionParser::actionFromToolCall(LLMToolCall{}).has_value());
}

} // namespace
