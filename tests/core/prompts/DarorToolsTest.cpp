/*
 * Checks the tool definitions offered to the language model: their names, JSON parameter schemas,
 * enumerated values, quoted examples and the order in which they are combined. Most checks gather
 * the tools with everyTool, look one up by name and compare its parsed schema with text written
 * out by hand here. The hand-written table is therefore a second record of each tool's parameters,
 * and both must change together. The later tests cover exact name matching, the fallback for bad
 * schema text and the effect of the request flags on the final list.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "prompts/DarorTools.h"
#include "models/CoachMode.h"
#include "models/CompanionPersona.h"

namespace {

QStringList names(const QList<LLMToolDefinition>& tools)
{
    QStringList out;
    for (const LLMToolDefinition& tool : tools)
        out << tool.name;
    return out;
}

// Turns a space-separated text into names. Skipping empty parts matters for "", which must give an
// empty list and not a list with one empty name, because the tests take an empty list to mean that
// there are no such parameters.
QStringList split(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Accepts null so that the result of a find() can be passed straight in. A missing value and one
// that isn't an array both give an empty list, which then fails the caller's comparison with the
// expected names instead of crashing.
QStringList stringArray(const JSONValue* value)
{
    QStringList out;
    if (value && value->isArray())
        for (const JSONValue& item : value->arrayValue())
            out << item.stringValue();
    return out;
}

// Both flags are on so that the optional retrieval tools are included. The three lists must not
// share a tool, since the total is compared with the number of catalogue rows: 10 retrieval, 9
// deferred and 9 action tools make 28.
QList<LLMToolDefinition> everyTool()
{
    return DarorTools::retrievalTools(true, true) + DarorTools::deferredRetrievalTools() + DarorTools::actionTools();
}

struct Signature
{
    const char* name;
    // Order matters here: these names are compared with the schema's "required" array as they
    // stand, so "source path" doesn't match ["path","source"].
    const char* required;
    // Order is free here, because the names are sorted before they are compared.
    const char* optional;
};

// The catalogue: every tool's parameters, required ones first.
const Signature catalogue[] = {
    {"memory_read_section", "path", ""},
    {"memory_search_reference", "query", "paths"},
    {"memory_search_observations", "", "query from to tags limit"},
    {"memory_find_notes", "", "query category"},
    {"memory_add_observation", "summary", "tags"},
    {"rules_list", "", ""},
    {"describe_tool", "name", ""},
    {"memory_get_active_context", "", ""},
    {"interventions_recent", "", ""},
    {"screen_capture", "", "reason"},
    {"memory_get_table_of_contents", "", ""},
    {"memory_list_period_summaries", "", "from to"},
    {"memory_expand_period", "id", ""},
    {"memory_get_daily_session", "", ""},
    {"memory_list_active_goals", "", ""},
    {"memory_propose_pattern", "text evidenceNoteTexts", "confidence"},
    {"apps_list_sources", "", ""},
    {"apps_list_files", "source", "subpath"},
    {"apps_read_file", "source path", "tailLines"},
    {"propose_rule", "proposalId name thresholdMinutes",
     "applicationMatch bundleIDMatch domainMatch excludedModes cooldownMinutes responseStyle"},
    {"set_temporary_mode", "mode", "minutes"},
    {"add_context", "text", "minutes relatedApplication suppressInterventions"},
    {"propose_calendar_event", "proposalId title start", "end notes calendarName"},
    {"propose_reminder", "proposalId title", "due notes"},
    {"update_settings", "proposalId key value", ""},
    {"set_persona", "proposalId persona", ""},
    {"set_mascot", "proposalId mascot", "colorScheme"},
    {"forget_memory", "proposalId target", "id path query from to tags"},
};

// The result points into the list passed in, so that list must outlive it. Callers keep the tools
// in a local variable for this reason; null means that no tool has exactly this name.
const LLMToolDefinition* findTool(const QList<LLMToolDefinition>& tools, const QString& name)
{
    for (const LLMToolDefinition& tool : tools)
        if (tool.name == name)
            return &tool;
    return nullptr;
}

// Gives the allowed values of one parameter in schema order. An unknown tool, an unknown parameter
// and a parameter without an enum all give an empty list, so a misspelt name shows up as a failed
// comparison.
QStringList enumOf(const QString& toolName, const QString& parameter)
{
    const QList<LLMToolDefinition> tools = everyTool();
    const LLMToolDefinition* tool = findTool(tools, toolName);
    if (!tool)
        return {};
    const JSONValue* property = tool->parameters.at(QStringLiteral("properties")).find(parameter);
    if (!property)
        return {};
    // An array parameter such as excludedModes carries its enum on the element schema, while a
    // plain one such as mode carries it on the property itself.
    if (const JSONValue* items = property->find(QStringLiteral("items")))
        return stringArray(items->find(QStringLiteral("enum")));
    return stringArray(property->find(QStringLiteral("enum")));
}

} // namespace

TEST(DarorTools, EverySchemaParsesWithTheCataloguedParameters)
{
    const QList<LLMToolDefinition> tools = everyTool();
    // The loop below only finds catalogue rows without a tool. The equal count is what catches a
    // tool that was added without a row.
    ASSERT_EQ(tools.size(), std::size(catalogue));
    for (const Signature& expected : catalogue) {
        SCOPED_TRACE(expected.name);
        const LLMToolDefinition* tool = findTool(tools, QString::fromLatin1(expected.name));
        // Must stop the test here, since the next lines dereference the pointer.
        ASSERT_NE(tool, nullptr);
        EXPECT_FALSE(tool->description.isEmpty());
        const JSONValue::Object& schema = tool->parameters;

        // A schema text that failed to parse would silently become {"type":"object"} without properties.
        ASSERT_TRUE(schema.contains(QStringLiteral("properties")));
        EXPECT_EQ(schema.at(QStringLiteral("type")), JSONValue::string(QStringLiteral("object")));

        const QStringList required = split(expected.required);
        const QStringList all = required + split(expected.optional);
        QStringList properties;
        for (const auto& [key, property] : schema.at(QStringLiteral("properties")).objectValue()) {
            properties << key;
            ASSERT_TRUE(property.find(QStringLiteral("type")));
            if (property.find(QStringLiteral("type"))->stringValue() == QStringLiteral("array")) {
                const JSONValue* items = property.find(QStringLiteral("items"));
                ASSERT_TRUE(items);
                // List parameters may hold strings only, so an array of another element type fails
                // here.
                EXPECT_EQ(*items->find(QStringLiteral("type")), JSONValue::string(QStringLiteral("string")));
            }
        }
        QStringList sortedAll = all;
        // The property names are collected in the order the object yields them, which is expected
        // to be sorted. For apps_read_file, "source path" plus "tailLines" becomes path, source,
        // tailLines.
        sortedAll.sort();
        EXPECT_EQ(properties, sortedAll);

        // Exactly two entries means that neither "required" nor "additionalProperties" may appear.
        // With parameters, the schema must instead refuse names that it doesn't list.
        if (all.isEmpty()) {
            EXPECT_EQ(schema.size(), 2u) << "a tool without parameters has only type and properties";
        } else {
            EXPECT_EQ(schema.at(QStringLiteral("additionalProperties")), JSONValue::boolean(false));
        }
        // A tool whose parameters are all optional must leave the key out altogether; an empty
        // "required" array would fail.
        if (required.isEmpty())
            EXPECT_FALSE(schema.contains(QStringLiteral("required")));
        else
            EXPECT_EQ(stringArray(&schema.at(QStringLiteral("required"))), required);
    }
}

TEST(DarorTools, EnumeratedParametersMatchTheStoredValues)
{
    QStringList modes;
    for (CoachMode mode : CoachModes::allCases())
        modes << CoachModes::rawValue(mode);
    QStringList personas;
    for (CompanionPersona persona : CompanionPersonas::allCases())
        personas << CompanionPersonas::rawValue(persona);

    // Compares order as well as content, so a mode or persona added to the enumeration must also
    // be added to the schema text, at the same position.
    EXPECT_EQ(enumOf(QStringLiteral("set_temporary_mode"), QStringLiteral("mode")), modes);
    EXPECT_EQ(enumOf(QStringLiteral("propose_rule"), QStringLiteral("excludedModes")), modes);
    EXPECT_EQ(enumOf(QStringLiteral("set_persona"), QStringLiteral("persona")), personas);
    EXPECT_EQ(enumOf(QStringLiteral("propose_rule"), QStringLiteral("responseStyle")),
              QStringList({"gentle", "direct", "playful"}));
    EXPECT_EQ(enumOf(QStringLiteral("set_mascot"), QStringLiteral("mascot")), QStringList({"mouse", "axolotl"}));
    EXPECT_EQ(enumOf(QStringLiteral("forget_memory"), QStringLiteral("target")),
              QStringList({"note", "referenceItem", "referenceSection", "observations", "temporaryContext"}));
    EXPECT_EQ(enumOf(QStringLiteral("memory_find_notes"), QStringLiteral("category")),
              QStringList({"preferences", "currentContext", "goals", "aspirations", "history", "misc", "journeys"}));
    // The count and both ends are pinned; a new key changes the count, so this number has to be
    // raised with it.
    const QStringList keys = enumOf(QStringLiteral("update_settings"), QStringLiteral("key"));
    EXPECT_EQ(keys.size(), 20);
    EXPECT_EQ(keys.first(), QStringLiteral("mode"));
    EXPECT_EQ(keys.last(), QStringLiteral("appDataSources"));
}

TEST(DarorTools, DescriptionsKeepTheirQuotedExamples)
{
    const QList<LLMToolDefinition> tools = everyTool();
    const JSONValue::Object& rule = findTool(tools, QStringLiteral("propose_rule"))->parameters;
    const JSONValue& apps = rule.at(QStringLiteral("properties")).objectValue().at(QStringLiteral("applicationMatch"));
    // This description comes out of the parsed schema, so its inner quotes must survive JSON
    // parsing. The two checks after it look at the tool's own description, which isn't part of the
    // schema.
    EXPECT_EQ(apps.find(QStringLiteral("description"))->stringValue(),
              QStringLiteral("App names to match, e.g. [\"YouTube\",\"Safari\"]"));
    EXPECT_TRUE(findTool(tools, QStringLiteral("screen_capture"))
                    ->description.contains(QStringLiteral("(\"what's on my screen?\")")));
    EXPECT_TRUE(findTool(tools, QStringLiteral("update_settings"))
                    ->description.contains(QStringLiteral("an array of {\"name\",\"path\"} objects")));
}

TEST(DarorTools, ActionToolsAreRecognisedExactly)
{
    EXPECT_EQ(names(DarorTools::actionTools()),
              QStringList({"propose_rule", "set_temporary_mode", "add_context", "propose_calendar_event",
                           "propose_reminder", "update_settings", "set_persona", "set_mascot", "forget_memory"}));
    EXPECT_EQ(DarorTools::actionToolNames().size(), 9u);
    EXPECT_TRUE(DarorTools::isActionTool(QStringLiteral("propose_rule")));
    // Matching is case-sensitive: a capital first letter is enough to make the name unknown.
    EXPECT_FALSE(DarorTools::isActionTool(QStringLiteral("Propose_rule")));
    EXPECT_FALSE(DarorTools::isActionTool(QStringLiteral("memory_read_section")));
}

TEST(DarorTools, OnlyDeferredToolsCanBeLoaded)
{
    EXPECT_EQ(DarorTools::deferredRetrievalTools().size(), 9);
    // Asserted first because the next line reads through the optional result.
    ASSERT_TRUE(DarorTools::deferredTool(QStringLiteral("apps_read_file")).has_value());
    EXPECT_EQ(DarorTools::deferredTool(QStringLiteral("apps_read_file"))->name, QStringLiteral("apps_read_file"));
    // describe_tool exists, but in the plain retrieval list, so it can't be loaded as a deferred
    // tool.
    EXPECT_FALSE(DarorTools::deferredTool(QStringLiteral("describe_tool")).has_value());
    EXPECT_FALSE(DarorTools::deferredTool(QStringLiteral("Apps_read_file")).has_value());
}

TEST(DarorTools, UnparsableSchemaFallsBackToAnOpenObject)
{
    // Two kinds of bad text lead to the same {"type":"object"}: "{" is cut-off JSON, and "[1]"
    // further down is valid JSON whose top level isn't an object.
    const LLMToolDefinition tool = DarorTools::makeTool(QStringLiteral("x"), QStringLiteral("d"), QStringLiteral("{"));
    EXPECT_EQ(tool.parameters,
              (JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("object"))}}));
    EXPECT_EQ(DarorTools::makeTool(QStringLiteral("x"), QStringLiteral("d"), QStringLiteral("[1]")).parameters,
              tool.parameters);
}

TEST(DarorTools, ToolListFollowsTheRequestFlags)
{
    const QStringList actions = names(DarorTools::actionTools());
    const QStringList retrieval{"memory_read_section", "memory_search_reference", "memory_search_observations",
                                "memory_find_notes",   "memory_add_observation",  "rules_list",
                                "describe_tool"};
    // Deliberately mixes an unknown name with two deferred tools, one of them a memory tool. A
    // std::set iterates in ascending order, so apps_read_file comes before
    // memory_get_table_of_contents whatever the order here.
    const std::set<QString> loaded{QStringLiteral("no_such_tool"), QStringLiteral("memory_get_table_of_contents"),
                                   QStringLiteral("apps_read_file")};

    struct Case
    {
        const char* label;
        bool retrieval, screen, accountability, memory;
        std::set<QString> expanded;
        QStringList expected;
    };
    // The first row shows that switching retrieval off overrides the other flags and the loaded
    // names, leaving only the actions. With memory off, the seven plain tools shrink to rules_list
    // and describe_tool, and memory_get_active_context stays out although accountability is on.
    const Case cases[] = {
        {"retrieval off", false, true, true, true, loaded, actions},
        {"plain retrieval", true, false, false, true, {}, retrieval + actions},
        {"memory off",
         true,
         true,
         true,
         false,
         {},
         QStringList({"rules_list", "describe_tool", "interventions_recent", "screen_capture"}) + actions},
        {"loaded tools sorted, unknown skipped", true, false, false, true, loaded,
         retrieval + QStringList({"apps_read_file", "memory_get_table_of_contents"}) + actions},
        {"loaded memory tool dropped when memory is off", true, false, false, false, loaded,
         QStringList({"rules_list", "describe_tool", "apps_read_file"}) + actions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The order is part of the contract: retrieval tools, then loaded ones, then actions.
        EXPECT_EQ(names(DarorTools::buildToolList(c.retrieval, c.screen, c.accountability, c.memory, c.expanded)),
                  c.expected);
    }
}
