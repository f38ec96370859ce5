/*
 * Builds the lists of function tools that a chat request offers to the model, each with a name, a
 * description and a JSON schema. The catalogue sits in the anonymous namespace as literal text,
 * and makeTool turns each entry into a definition by parsing its schema. buildToolList assembles
 * one request: retrieval tools, then deferred tools already loaded, then a filter that applies
 * when memory is off, and the action tools last. The deferred list, the action list and the set of
 * action names are built on first use and kept for the process; the other lists are built afresh
 * on each call.
 */
#include "prompts/DarorTools.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Lets the tables below use plain literals. fromUtf8 matters because several descriptions hold
// non-ASCII characters such as the long dash, so this source has to stay UTF-8. A schema is parsed
// only at run time, when its table is built: one with a misplaced comma still compiles, and
// makeTool then gives that tool the bare object schema instead of its arguments.
LLMToolDefinition tool(const char* name, const char* description, const char* schemaJSON)
{
    return DarorTools::makeTool(QString::fromUtf8(name), QString::fromUtf8(description), QString::fromUtf8(schemaJSON));
}

// For tools without arguments. This is a complete schema with an empty property map, so makeTool
// parses it and does not use its fallback. The plain raw-string delimiter is enough here; the
// tables need the longer json delimiter because a text such as "(all must appear)" ends in a
// parenthesis and a quote, which would close a plain raw string early.
const char* const noParameters = R"({"type":"object","properties":{}})";

// The starting point of every retrieval list. Five of these names begin with memory_, the prefix
// buildToolList filters on when memory is off; rules_list and describe_tool do not, so they stay.
// Renaming a tool here can therefore change when it is offered, as well as the word the model
// calls it by.
QList<LLMToolDefinition> baseRetrievalTools()
{
    // Adjacent literals are joined with nothing between them, so each piece of a split description
    // has to carry its own space. An argument left out of "required" is optional:
    // memory_search_observations has no such list, so a call with no arguments fits its schema,
    // while memory_read_section needs a path.
    return {
        tool("memory_read_section",
             "Read one reference section with all its items. Use a path from the table of contents.",
             R"json({"type":"object","properties":{
                 "path":{"type":"string","description":"Section path, e.g. academics.professors"}},
                 "required":["path"],"additionalProperties":false})json"),
        tool("memory_search_reference",
             "Lexical search over structured reference items (professors, courses, deadlines, decisions...).",
             R"json({"type":"object","properties":{
                 "query":{"type":"string"},
                 "paths":{"type":"array","items":{"type":"string"},
                          "description":"Optional section paths to restrict the search to"}},
                 "required":["query"],"additionalProperties":false})json"),
        tool("memory_search_observations",
             "Search the chronological observation archive (dated records of moods, events, corrections, small "
             "developments). Dates are ISO-8601.",
             R"json({"type":"object","properties":{
                 "query":{"type":"string"},
                 "from":{"type":"string","description":"ISO-8601 lower bound"},
                 "to":{"type":"string","description":"ISO-8601 upper bound"},
                 "tags":{"type":"array","items":{"type":"string"}},
                 "limit":{"type":"integer"}},
                 "additionalProperties":false})json"),
        tool("memory_find_notes",
             "Search the durable personal memory notes (the always-injected prose memory) and get their ids — needed "
             "to identify a specific note before proposing to forget it.",
             R"json({"type":"object","properties":{
                 "query":{"type":"string","description":"Words to match against note text (all must appear)"},
                 "category":{"type":"string","enum":["preferences","currentContext","goals","aspirations","history",
                                                     "misc","journeys"]}},
                 "additionalProperties":false})json"),
        tool("memory_add_observation",
             "Record a dated observation of something meaningful the user just told you (a mood, an event, a "
             "correction).",
             R"json({"type":"object","properties":{
                 "summary":{"type":"string"},
                 "tags":{"type":"array","items":{"type":"string"}}},
                 "required":["summary"],"additionalProperties":false})json"),
        tool("rules_list", "List the user's current accountability rules.", noParameters),
        tool("describe_tool",
             "Load one deferred tool's full schema so you can call it for the rest of this request. Use a name from "
             "the deferred-tools list in the system prompt. After it loads, call the tool itself in your next step.",
             R"json({"type":"object","properties":{"name":{"type":"string"}},
                 "required":["name"],"additionalProperties":false})json"),
    };
}

// Kept apart from the base list because it has its own flag. The two tools part ways under the
// memory filter: memory_get_active_context is dropped when memory is off and interventions_recent
// stays, so the flag then adds one tool instead of two.
QList<LLMToolDefinition> accountabilityTools()
{
    return {
        tool("memory_get_active_context",
             "Live situational context: current app, mode, temporary context, pending items.", noParameters),
        tool("interventions_recent", "Recent accountability check-ins and how the user responded.", noParameters),
    };
}

// A single definition, which retrievalTools appends when its flag is set. The limits on use (once
// per reply, only on a cue from the user) are carried by the description, so rewording it changes
// the behaviour asked of the model.
LLMToolDefinition screenCaptureTool()
{
    // "reason" is not listed as required, so an empty argument object fits this schema.
    return tool("screen_capture",
                "Take ONE fresh screenshot of the user's current screen, whenever their message asks about or implies "
                "something to see — direct (\"what's on my screen?\") or indirect (\"can you see that?\"); capture it "
                "yourself, never ask for a screenshot. At most once per reply and only on a cue from the user's "
                "message, never on your own initiative. On a permission error, tell the user that screen capture "
                "needs an X11 session (or XWayland) and to ask again.",
                R"json({"type":"object","properties":{"reason":{"type":"string"}},
                    "additionalProperties":false})json");
}

// retrievalTools does not include these; one joins a request when its name is in the expanded set
// given to buildToolList. Some texts lean on other tools: apps_list_files takes a source name from
// apps_list_sources, and memory_expand_period takes an id from memory_list_period_summaries.
// Renaming one of those means editing the text that mentions it.
QList<LLMToolDefinition> buildDeferredTools()
{
    // Six of these carry the memory_ prefix and three the apps_ prefix, so with memory off only
    // the apps_ tools can reach a request, whatever names were loaded.
    return {
        tool("memory_get_table_of_contents",
             "The full reference-memory table of contents: every section path with titles and summaries.",
             noParameters),
        tool("memory_list_period_summaries", "Index of daily and weekly summaries. Dates are ISO-8601.",
             R"json({"type":"object","properties":{"from":{"type":"string"},"to":{"type":"string"}},
                 "additionalProperties":false})json"),
        tool("memory_expand_period", "Expand a daily or weekly summary into its daily summaries and raw observations.",
             R"json({"type":"object","properties":{
                 "id":{"type":"string","description":"The summary's [id:xxxxxxxx] from the chronological index or memory_list_period_summaries"}},
                 "required":["id"],"additionalProperties":false})json"),
        tool("memory_get_daily_session", "Metadata of the active daily session (id, day, start, turn count).",
             noParameters),
        tool("memory_list_active_goals", "The user's active goals and aspirations from durable memory.", noParameters),
        tool("memory_propose_pattern",
             "Propose a descriptive behavioral pattern. Recorded only with evidence from at least two distinct days or "
             "an explicit user generalization.",
             R"json({"type":"object","properties":{
                 "text":{"type":"string"},
                 "evidenceNoteTexts":{"type":"array","items":{"type":"string"},
                                      "description":"Texts of existing notes that support the pattern"},
                 "confidence":{"type":"number"}},
                 "required":["text","evidenceNoteTexts"],"additionalProperties":false})json"),
        tool("apps_list_sources",
             "List the app data sources: local root directories the user added in Settings (e.g. a folder of notes or "
             "project files).",
             noParameters),
        tool("apps_list_files", "One-level listing of a source directory, newest first.",
             R"json({"type":"object","properties":{
                 "source":{"type":"string","description":"Source name from apps_list_sources"},
                 "subpath":{"type":"string"}},
                 "required":["source"],"additionalProperties":false})json"),
        tool("apps_read_file",
             "Tail of a text file in a source (default 200 lines, max 400). Read-only; secret-shaped files are "
             "refused.",
             R"json({"type":"object","properties":{
                 "source":{"type":"string"},
                 "path":{"type":"string","description":"Path relative to the source root"},
                 "tailLines":{"type":"integer"}},
                 "required":["source","path"],"additionalProperties":false})json"),
    };
}

// An entry added here becomes an action tool with no second list to update, since actionToolNames
// is derived from this one. proposalId is required by every tool except set_temporary_mode and
// add_context. The six mode names appear in both propose_rule and set_temporary_mode and have to
// be kept in step by hand. In update_settings the value is declared as a string whatever the
// setting's type, so a number travels as the text 30 and a list as the text of a JSON array.
QList<LLMToolDefinition> buildActionTools()
{
    // Inside the raw schemas a backslash before a quote is not a C++ escape. Both characters reach
    // the JSON parser, which turns them into one quote, so the model reads ["firefox"]. Without
    // the backslash the JSON string would end early and the whole schema would fail to parse. In
    // the ordinary literals, such as the description of update_settings, C++ itself consumes the
    // backslash.
    return {
        tool("propose_rule",
             "Propose a behavioral accountability rule. Stays PENDING until the user confirms it in the app — never "
             "claim it is active. Only propose once you know what counts as too long and in which modes to stay quiet; "
             "ask first if unsure.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. rule-youtube-90min"},
                 "name":{"type":"string"},
                 "thresholdMinutes":{"type":"integer","description":"How long the app may be active before the check-in fires"},
                 "applicationMatch":{"type":"array","items":{"type":"string"},
                                     "description":"App names to match, e.g. [\"YouTube\",\"Safari\"]"},
                 "bundleIDMatch":{"type":"array","items":{"type":"string"},
                                  "description":"App IDs (X11 window classes), e.g. [\"firefox\"]"},
                 "domainMatch":{"type":"array","items":{"type":"string"},
                                "description":"Browser domains, e.g. [\"youtube.com\"]"},
                 "excludedModes":{"type":"array",
                                  "items":{"type":"string","enum":["openEnded","focus","studying","relaxing",
                                                                   "exercising","doNotDisturb"]},
                                  "description":"Modes in which the rule stays quiet"},
                 "cooldownMinutes":{"type":"integer","description":"Minimum minutes between firings (default 120)"},
                 "responseStyle":{"type":"string","enum":["gentle","direct","playful"]}},
                 "required":["proposalId","name","thresholdMinutes"],"additionalProperties":false})json"),
        tool("set_temporary_mode", "Switch the user's mode for a while. Always temporary, never permanent.",
             R"json({"type":"object","properties":{
                 "mode":{"type":"string","enum":["openEnded","focus","studying","relaxing","exercising",
                                                 "doNotDisturb"]},
                 "minutes":{"type":"integer","description":"Duration in minutes (default 60)"}},
                 "required":["mode"],"additionalProperties":false})json"),
        tool("add_context",
             "Record temporary situational context the user just told you (e.g. \"watching videos while on the "
             "walking pad until 6\").",
             R"json({"type":"object","properties":{
                 "text":{"type":"string"},
                 "minutes":{"type":"integer","description":"How long the context holds (default 60)"},
                 "relatedApplication":{"type":"string"},
                 "suppressInterventions":{"type":"boolean",
                     "description":"Whether check-ins should stay quiet while this context holds (default true)"}},
                 "required":["text"],"additionalProperties":false})json"),
        tool("propose_calendar_event", "Propose adding an event to the user's calendar. Dates are ISO-8601.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. event-dentist-20260728"},
                 "title":{"type":"string"},
                 "start":{"type":"string","description":"ISO-8601 start time"},
                 "end":{"type":"string","description":"ISO-8601 end time (optional)"},
                 "notes":{"type":"string"},
                 "calendarName":{"type":"string"}},
                 "required":["proposalId","title","start"],"additionalProperties":false})json"),
        tool("propose_reminder", "Propose adding a reminder.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. rem-email-pellam-20260725"},
                 "title":{"type":"string"},
                 "due":{"type":"string","description":"ISO-8601 due time (optional)"},
                 "notes":{"type":"string"}},
                 "required":["proposalId","title"],"additionalProperties":false})json"),
        tool("update_settings",
             "Change one app setting (allowlisted keys only). The value is JSON-encoded: a plain word for strings "
             "(focus), true/false for toggles, a number for intervals, a JSON array for lists "
             "([\"accountabilityPartner\",\"tutor\"], [\"firefox\"]), or an array of {\"name\",\"path\"} "
             "objects for appDataSources. For persona or mascot changes, prefer set_persona / set_mascot.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. settings-mode-focus"},
                 "key":{"type":"string","enum":["mode","roles","companionPersona","mascot","mascotColorScheme",
                     "pausedIndefinitely","excludedBundleIDs","maxActivitySessions","activityRetentionDays",
                     "canvasBaseURL","canvasSyncEnabled","canvasSyncIntervalMinutes","canvasDeadlineRemindersEnabled",
                     "canvasDeadlineReminderHours","calendarSyncEnabled","calendarSyncIntervalMinutes",
                     "remindersSyncEnabled","cloudSyncEnabled","cloudSyncIntervalMinutes","appDataSources"]},
                 "value":{"type":"string","description":"JSON-encoded new value: focus, true, 30, or [\"tutor\"]"}},
                 "required":["proposalId","key","value"],"additionalProperties":false})json"),
        tool("set_persona", "Change the assistant's voice/persona.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. persona-deadpan"},
                 "persona":{"type":"string","enum":["classic","deadpanRoommate","doomedCreature","judgmentalAnimal",
                                                    "allergicToSincerity"]}},
                 "required":["proposalId","persona"],"additionalProperties":false})json"),
        tool("set_mascot",
             "Change the buddy's desktop form (the creature on the user's screen), optionally with a color scheme. "
             "colorScheme must fit the chosen mascot (mouse: original/brown/white; axolotl: "
             "golden/pink/blue/lavender); omit it to keep the mascot's default scheme.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. mascot-axolotl-pink"},
                 "mascot":{"type":"string","enum":["mouse","axolotl"]},
                 "colorScheme":{"type":"string","description":"Optional scheme that fits the chosen mascot"}},
                 "required":["proposalId","mascot"],"additionalProperties":false})json"),
        tool("forget_memory",
             "Forget something specific the user asked you to forget: one note, one reference item, every item under "
             "a reference section (e.g. all old courses), observations matching filters, or a temporary context (omit "
             "id for all active). Find target ids with memory_find_notes or the [id:xxxxxxxx] tags in tool output. "
             "There is NO full wipe — if the user asks to delete everything, say that button lives in the app's "
             "Memory screen.",
             R"json({"type":"object","properties":{
                 "proposalId":{"type":"string","description":"Stable descriptive id you generate, e.g. forget-old-courses-2026"},
                 "target":{"type":"string","enum":["note","referenceItem","referenceSection","observations",
                                                   "temporaryContext"]},
                 "id":{"type":"string","description":"Short id (8-char prefix) from tool output — for note, referenceItem, temporaryContext"},
                 "path":{"type":"string","description":"Section path for referenceSection, e.g. academics.courses — deletes every item under it, recursively"},
                 "query":{"type":"string","description":"Text filter for observations"},
                 "from":{"type":"string","description":"ISO-8601 lower bound for observations"},
                 "to":{"type":"string","description":"ISO-8601 upper bound for observations"},
                 "tags":{"type":"array","items":{"type":"string"},
                         "description":"Tag filter for observations, e.g. [\"psyc-2010\"]"}},
                 "required":["proposalId","target"],"additionalProperties":false})json"),
    };
}

} // namespace

namespace DarorTools {

// Failure is not reported to the caller: name and description are set before the schema is looked
// at, so a text that cannot be used still yields a definition with both intact and only the
// parameters reduced.
LLMToolDefinition makeTool(const QString& name, const QString& description, const QString& schemaJSON)
{
    LLMToolDefinition definition;
    definition.name = name;
    definition.description = description;
    // fromJson fills this in on success as well, setting NoError, so it needs no initial value.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(schemaJSON.toUtf8(), &error);
    // Parsing without error is not enough: ["a"] is valid JSON but an array, so it takes the
    // fallback just as the broken text {"type": does. An object is accepted as it stands, with no
    // check that it is a meaningful schema; {} is kept and not replaced.
    if (error.error == QJsonParseError::NoError && document.isObject())
        definition.parameters = JSONValue::fromJson(document.object()).objectValue();
    else
        definition.parameters = {{QStringLiteral("type"), JSONValue::string(QStringLiteral("object"))}};
    return definition;
}

// Derived from the definitions so that the names and the tools cannot drift apart. The set is
// sorted by name, so code that needs the order in which tools are offered has to walk actionTools
// instead.
const std::set<QString>& actionToolNames()
{
    // The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. It
    // calls actionTools, which sets up its own static on the way. actionTools must not call back
    // into this function, because re-entering a static that is still being initialised is
    // undefined behaviour.
    static const std::set<QString> names = [] {
        std::set<QString> out;
        for (const LLMToolDefinition& definition : actionTools())
            out.insert(definition.name);
        return out;
    }();
    return names;
}

// Decides by membership alone, not by whether a tool changes something. memory_add_observation
// records data yet gives false, because it is in the retrieval list; forget_memory gives true. An
// empty or unknown name gives false.
bool isActionTool(const QString& name)
{
    return actionToolNames().contains(name);
}

// The flags only append, so the base tools keep their positions whatever is switched on. With
// neither flag the list has 7 tools, with accountability 9, with screen capture 8, and with both
// 10. The result belongs to the caller, which lets buildToolList extend and filter it without
// touching the shared static lists.
QList<LLMToolDefinition> retrievalTools(bool includeScreenCapture, bool includeAccountabilityTools)
{
    QList<LLMToolDefinition> tools = baseRetrievalTools();
    if (includeAccountabilityTools)
        tools << accountabilityTools();
    if (includeScreenCapture)
        tools << screenCaptureTool();
    return tools;
}

// Keeping the list spares parsing nine schemas again for every name that deferredTool looks up.
// Callers share the one object, which is why it is handed out as const.
const QList<LLMToolDefinition>& deferredRetrievalTools()
{
    static const QList<LLMToolDefinition> tools = buildDeferredTools();
    return tools;
}

// A linear scan, which suits so short a list, returning a copy of the match. A tool that is
// already offered, such as rules_list, is not found here either, and this keeps a name in the
// expanded set from adding a second copy of it.
std::optional<LLMToolDefinition> deferredTool(const QString& name)
{
    for (const LLMToolDefinition& definition : deferredRetrievalTools())
        if (definition.name == name)
            return definition;
    return std::nullopt;
}

// The first call may come from buildToolList or from actionToolNames; whichever it is triggers the
// build, and later calls return the same object.
const QList<LLMToolDefinition>& actionTools()
{
    static const QList<LLMToolDefinition> tools = buildActionTools();
    return tools;
}

// With everything switched on and nothing expanded the result has 7 + 2 + 1 + 9 = 19 tools.
// Turning memory off removes five base tools and one accountability tool, which leaves 13.
QList<LLMToolDefinition> buildToolList(bool retrieval, bool includeScreenCapture, bool includeAccountabilityTools,
                                       bool includeMemoryTools, const std::set<QString>& expanded)
{
    QList<LLMToolDefinition> tools;
    // Without retrieval the two flags and the expanded names have no effect, and the result is
    // just the action tools.
    if (retrieval) {
        tools = retrievalTools(includeScreenCapture, includeAccountabilityTools);
        // std::set iterates in ascending order already.
        for (const QString& name : expanded)
            if (const auto definition = deferredTool(name))
                tools << *definition;
    }
    // Runs after the expanded tools are added, so a deferred memory_expand_period loaded earlier
    // is removed too. On an empty list it does nothing.
    if (!includeMemoryTools) {
        tools.removeIf(
            [](const LLMToolDefinition& definition) { return definition.name.startsWith(QStringLiteral("memory_")); });
    }
    // Added after the filter, so switching memory off cannot remove an action tool, whatever its
    // name. forget_memory is still offered then; it does not begin with the filtered prefix in any
    // case.
    tools << actionTools();
    return tools;
}

} // namespace DarorTools
