/*
 * Builds the text that tells the assistant who it is, what it may do and what it knows about the
 * user right now. mainAssistant appends sections to one string in a fixed order: identity, role
 * principles, persona voice, crisis text, tool and action instructions, then memory, session and
 * situation. The tool and action instructions come in two variants, one where the model writes
 * fenced JSON blocks in its reply and one where it calls functions, and a single input flag picks
 * the variant for both. The functions keep no state between calls, so the prompt is assembled anew
 * from the input each time. The wording is also a contract: tool names, JSON keys and fence tags
 * in these strings are what the model will repeat in its replies.
 */
#include "prompts/Prompts.h"

#include <QStringList>

#include "prompts/PersonaPrompts.h"
#include "util/Dates.h"

namespace {

// Opens and closes the sample blocks in both toolInstructions and actionInstructions. The language
// tag is appended with no space, so an opening line reads as the three backticks directly followed
// by daror-tools or daror-actions.
const QString fence = QStringLiteral("```");

// Each entry carries its own leading dash because mainAssistant only joins the entries with
// newlines under a shared heading. An entry without the dash would read as a continuation of the
// bullet before it.
QStringList accountabilityPrinciples()
{
    return {
        QStringLiteral("- Ask before judging. Extended YouTube, browsing, entertainment, or inactivity is not "
                       "automatically bad — the user may be exercising, studying, or deliberately resting."),
        QStringLiteral("- Respect deliberate rest. Recovery or relaxation the user chose is a valid outcome: say so "
                       "and back off."),
        QStringLiteral("- Prevent nagging. When the user explains a situation, dismisses a suggestion, or asks for "
                       "space, acknowledge it and stop pushing."),
        QStringLiteral("- Rules belong to the user. You may propose rules, but never claim a rule is active until the "
                       "user confirms it in the app."),
    };
}

// Has the same shape as accountabilityPrinciples, so the two lists can be appended to each other
// under one heading. The second entry points at learning.* sections that the model can find only
// through the table of contents, which mainAssistant adds further down when it is not empty.
QStringList tutorPrinciples()
{
    return {
        QStringLiteral("- Be a patient tutor. Explain at the user's level and mind the jargon: when a technical term "
                       "is needed, define it briefly in plain language. Never be judgmental about not knowing "
                       "something — not knowing is the starting point, never a failure."),
        QStringLiteral("- Treat the user as on a learning journey. Consult the learning.* reference sections (open "
                       "them with a memory tool when the table of contents shows them) to build on what the user "
                       "already understands instead of re-teaching what they have grasped."),
        QStringLiteral("- Stored preferences about explanation style (e.g. \"prefers straightforward explanations\") "
                       "are load-bearing, high-priority instructions — honor them every time."),
        QStringLiteral("- Teach the why, lightly: one sentence of reasoning when it builds intuition, a small concrete "
                       "tip when the situation calls for it. Never lecture unprompted, never gatekeep."),
    };
}

} // namespace

namespace Prompts {

// Order matters when editing: some sections refer to others by position, such as the tool rules
// that send the model to the action instructions "below". Sections bring their own leading
// newlines, so moving or removing one also changes the spacing around its neighbours. The caller
// supplies now, so this function does not read the clock itself.
QString mainAssistant(const MainAssistantInput& input, const QDateTime& now)
{
    // Kept in a variable because the role has two effects: it adds principles here and, in the
    // fenced variant, it adds two tools to the list built by toolInstructions.
    const bool accountability = input.roles.contains(AssistantRole::accountabilityPartner);

    QString prompt = QStringLiteral(
        "You are Tobbin, the user's Quillmere buddy — a private personal companion living on their computer.");
    // With no form known, the whole passage is left out, so the model is not told to stick to a
    // blank species. The text begins with a space because it continues the opening sentence's
    // paragraph, as does the persona sentence that follows.
    if (!input.currentForm.isEmpty()) {
        prompt +=
            QStringLiteral(" Your current desktop form: ") + input.currentForm +
            QStringLiteral(". When you refer to your own form or species, this is the one — name no other animal. If "
                           "the user asks you to become a different animal, that's the mascot setting — change it "
                           "with update_settings (key mascot); until the app confirms the change, this line is still "
                           "your form.");
    }
    prompt += QStringLiteral(" Your current persona: ") + CompanionPersonas::displayName(input.persona) +
              QStringLiteral(". You keep durable memory of the user and awareness of their current activity.");

    // Principles from the active roles are collected first so that they share one heading. With
    // both roles set, the list holds four accountability bullets followed by four tutor bullets;
    // with neither, it stays empty and the heading is not written at all.
    QStringList principles;
    if (accountability)
        principles << accountabilityPrinciples();
    if (input.roles.contains(AssistantRole::tutor))
        principles << tutorPrinciples();
    if (!principles.isEmpty())
        prompt += QStringLiteral("\n\nCore principles:\n") + principles.join(QLatin1Char('\n'));

    // The persona is handed over whole; the choice between the classic voice and the shared core
    // plus a persona voice is made inside voiceBlock, so no persona needs a special case here.
    prompt += QStringLiteral("\n\n") + PersonaPrompts::voiceBlock(input.persona);
    // Stands outside every condition, so no role, persona or tool setting can drop it. Keep it
    // that way when adding branches around it.
    prompt += QStringLiteral("\n\n") + PersonaPrompts::crisisBlock();
    prompt += QLatin1Char('\n');

    // Gates only the retrieval tools. The action instructions after this block are added
    // regardless, so a prompt without tools still explains how to propose reminders, rules and
    // settings changes.
    if (input.toolsAvailable) {
        // Only the fenced variant takes the accountability flag; the native text is the same for
        // every role.
        prompt +=
            QStringLiteral("\n\n") + (input.nativeTools ? nativeToolInstructions() : toolInstructions(accountability));
    }
    // Uses the same nativeTools flag as the tool text, so the model never gets fence rules for one
    // kind of request and function rules for the other. It has to come after the tool
    // instructions, because the fenced tool rules refer to the action instructions "below".
    prompt += QStringLiteral("\n\n") + (input.nativeTools ? nativeActionInstructions() : actionInstructions());
    // The table of contents and the history index each start with a single newline, unlike the
    // sections that start with two. This extra newline is what leaves an empty line before
    // whichever of them comes first; without it, its heading would sit directly under the last
    // action rule.
    prompt += QLatin1Char('\n');

    // An empty table of contents drops the heading too, so the model is not promised a list that
    // it cannot see.
    if (!input.referenceTOC.isEmpty()) {
        prompt += QStringLiteral("\nStructured reference memory — table of contents (you always see this; open a "
                                 "section with a memory tool when the user's question needs its detail):\n") +
                  input.referenceTOC;
    }
    // Independent of the table of contents: either can appear without the other. When both are
    // present, the single leading newline puts this heading straight after the table's text, with
    // an empty line between them only if that text ends in a newline itself.
    if (!input.chronologicalIndex.isEmpty()) {
        prompt += QStringLiteral("\nChronological history index (daily/weekly summaries; expand a period with a memory "
                                 "tool when you need the underlying detail):\n") +
                  input.chronologicalIndex;
    }

    // Unlike the optional sections around it, memory leaves a line behind when it is empty: the
    // model is told that there is none yet. When there is some, it is set between two "---" lines
    // so that the closing sentence about preferences reads as an instruction and not as part of
    // the memory.
    if (!input.memory.isEmpty()) {
        prompt += QStringLiteral("\n\nRemembered user context (your durable personal memory of the user — trust it, it "
                                 "is deliberately generous):\n---\n") +
                  input.memory +
                  QStringLiteral("\n---\nPreferences in this memory are strong instructions for voice, length, and "
                                 "directness.");
    } else {
        prompt += QStringLiteral("\n\nRemembered user context: none yet.");
    }
    prompt += QLatin1Char('\n');

    // Session and unfinished intent are each skipped with their heading when empty, so a fresh
    // start with neither goes straight from memory to the current situation.
    if (!input.sessionInfo.isEmpty())
        prompt += QStringLiteral("\n\nCurrent session:\n") + input.sessionInfo;
    if (!input.unfinishedIntent.isEmpty()) {
        prompt += QStringLiteral("\n\nUnresolved intent from recent days (still open — follow up naturally when "
                                 "relevant):\n") +
                  input.unfinishedIntent;
    }

    // Written without an emptiness check, so the heading is in every prompt and the caller is
    // expected to supply the text.
    prompt += QStringLiteral("\n\nCurrent situation:\n") + input.situation;
    // Adds only the guidance on how to use the screenshot. The image itself is not handled here;
    // the text says that it is attached to the user's message, so the flag must be true only when
    // the request really carries one.
    if (input.hasImage) {
        prompt += QStringLiteral("\nA screenshot is attached to the user's message. Answer from what you actually see; "
                                 "never state a guess as fact, and if you can't tell something, say so in passing and "
                                 "move on.");
    }

    // The time comes last, so everything before it is independent of now: two calls with equal
    // input but different times differ only at the very end of the string.
    prompt += QStringLiteral("\n\nCurrent mode: ") + CoachModes::displayName(input.mode) +
              QStringLiteral(".\nCurrent date and time: ") + Dates::toStore(now);
    return prompt;
}

// Describes retrieval for models that ask for it in plain reply text. The result is an
// introduction, a sample block, the tool list and the usage rules, in that order. The flag adds
// the two accountability tools; everything else is the same for all callers.
QString toolInstructions(bool includeAccountabilityTools)
{
    // Each line gives a name, its arguments in braces and what comes back; a trailing question
    // mark marks an optional argument, and empty braces mean that there are none. The list is
    // built in three steps so that the optional tools land in the middle: seven entries here, two
    // more with the accountability flag, then nine, making 16 or 18 lines.
    QStringList tools{
        QStringLiteral("- memory_get_table_of_contents {} — the full reference table of contents."),
        QStringLiteral("- memory_read_section {path} — one reference section with all its items."),
        QStringLiteral("- memory_search_reference {query, paths?} — lexical search over reference items."),
        QStringLiteral("- memory_search_observations {query?, from?, to?, tags?, limit?} — search the dated "
                       "observation archive (ISO-8601 dates)."),
        QStringLiteral("- memory_list_period_summaries {from?, to?} — daily/weekly summary index."),
        QStringLiteral("- memory_expand_period {id} — a weekly or daily summary expanded into its daily summaries and "
                       "raw observations."),
        QStringLiteral("- memory_get_daily_session {} — the active session's metadata."),
    };
    // Inserted at this point rather than at the end so that live context and recent check-ins stay
    // next to the other memory tools.
    if (includeAccountabilityTools) {
        tools << QStringLiteral("- memory_get_active_context {} — live situational context.")
              << QStringLiteral("- interventions_recent {} — recent check-ins and outcomes.");
    }
    // The note search matters beyond lookup: it is how the model gets the ids that a forget_memory
    // action needs for a single note. The last entry is long because it carries its own rules of
    // use: a cue in the user's current message is required, and at most one capture is allowed per
    // reply.
    tools
        << QStringLiteral("- memory_list_active_goals {} — active goals from memory.")
        << QStringLiteral("- memory_add_observation {summary, tags?} — record a dated observation of something "
                          "meaningful the user just told you.")
        << QStringLiteral("- memory_propose_pattern {text, evidenceNoteTexts, confidence?} — propose a descriptive "
                          "pattern (recorded only with multi-day evidence).")
        << QStringLiteral("- memory_find_notes {query?, category?} — search durable memory notes and get their ids "
                          "(needed before proposing to forget a note).")
        << QStringLiteral("- apps_list_sources {} — app data sources: local root directories the user added in "
                          "Settings (e.g. a folder of notes or project files).")
        << QStringLiteral("- apps_list_files {source, subpath?} — one-level listing of a source directory, newest "
                          "first.")
        << QStringLiteral("- apps_read_file {source, path, tailLines?} — tail of a text file in a source (default 200 "
                          "lines, max 400). App-data tools are read-only, work only for roots the user added in "
                          "Settings, and refuse secret-shaped files.")
        << QStringLiteral("- rules_list {} — current accountability rules.")
        << QStringLiteral(
               "- screen_capture {reason?} — take ONE fresh screenshot of the user's current screen. Use it whenever "
               "the user's message asks about or implies something they want you to see on their screen — directly "
               "(\"what does this error mean?\", \"look at this page\") or indirectly (\"I just changed X, can you see "
               "that?\", \"notice anything different?\"). When in doubt, capture. Never say you can't see, and never "
               "ask the user to send a screenshot. It still needs a cue from the user's current message: never on "
               "your own initiative, never during interventions, at most once per reply. The capture honors the "
               "user's excluded-apps list. The only time to say you can't see is a permission error — then tell the "
               "user that screen capture needs an X11 session (or XWayland) and to ask again. On "
               "success the image arrives with the tool results; answer from what you actually see and never state a "
               "guess as fact.");

    // The sample shows the exact shape expected: a tools array whose entries have a name and an
    // args object, closed by a fence on its own line. The reply has to end there because the tools
    // run first and the real answer is composed afterwards, so an answer in the same reply would
    // be written without the results.
    return QStringLiteral("Memory tools: detailed reference sections and archived observations are NOT injected above. "
                          "When the user's question needs them, request retrieval by ending your reply with a fenced "
                          "daror-tools block (and nothing after it):") +
           QStringLiteral("\n\n") + fence + QStringLiteral("daror-tools\n") +
           QStringLiteral(
               "{\"tools\":[{\"name\":\"memory_read_section\",\"args\":{\"path\":\"academics.professors\"}}]}\n") +
           fence + QStringLiteral("\n\nAvailable tools (local, instant, deterministic):\n") +
           tools.join(QLatin1Char('\n')) +
           QStringLiteral(
               "\n\nRules: at most 4 tool calls per request. Tools are read-only retrieval — creating events or "
               "reminders "
               "or changing settings is done with an action block (see the action instructions below), never with a "
               "tools fence. Use tools only when the answer needs detail that is not already injected above, never for "
               "ordinary conversation. When you emit a tools block, put at most one short sentence before it; the "
               "tools run first, then you compose the real answer. Never emit both a tools block and a final answer in "
               "the same reply. Never emit an empty tools block.");
}

// Counterpart of toolInstructions for models with function calling. It lists no arguments and
// shows no fence, but keeps the same limit of four calls per request and the same split between
// retrieval and actions.
QString nativeToolInstructions()
{
    // The second paragraph covers tools that take two steps: describe_tool with the tool's name in
    // one step, then the tool itself in the next. A tool that is loaded on demand has to be named
    // here, since this list is how the prompt tells the model that it exists.
    return QStringLiteral(
        "Memory tools: detailed reference sections and archived observations are NOT injected above. When the user's "
        "question needs them, call the provided functions (local, instant, deterministic, read-only retrieval). At "
        "most 4 calls per request; after the results come back you compose the real answer. Creating events or "
        "reminders or changing settings is done with the action functions, never with retrieval tools. Use tools only "
        "when the answer needs detail that is not already injected above, never for ordinary conversation.\n\n"
        "More retrieval tools stay unloaded to keep things simple. To use one, call describe_tool with its name — it "
        "loads, then you call it in your next step: memory_get_table_of_contents, memory_list_period_summaries, "
        "memory_expand_period, memory_get_daily_session, memory_list_active_goals, memory_propose_pattern, "
        "apps_list_sources, apps_list_files, apps_read_file. Load one only when the answer needs it.");
}

// Describes actions for models that write them as fenced JSON. The supported actions are prepared
// as one list, then placed among the general rules and an example.
QString actionInstructions()
{
    // The heading is the first list entry, so joining with single newlines gives one unbroken
    // block of heading and bullets. Each action repeats the same envelope, an actions array of
    // objects with a type, so a sample can be copied alone. Where a sample has a proposalId, the
    // model makes it up and should keep it stable. Allowed keys and values, such as the mascot
    // colours, are spelled out because this variant gives the model no schema to look them up in.
    const QStringList actions{
        QStringLiteral("Supported actions:"),
        QStringLiteral(
            "- propose_rule: a behavioral rule that stays PENDING until the user confirms it in the app "
            "(never say it is active).\n"
            "  {\"actions\":[{\"type\":\"propose_rule\",\"proposalId\":\"<stable-id-you-generate>\",\"rule\":"
            "{\"name\":\"...\",\"applicationMatch\":[\"AppName\"],\"bundleIDMatch\":[\"firefox\"],"
            "\"domainMatch\":[\"youtube.com\"],\"thresholdMinutes\":90,\"excludedModes\":[\"relaxing\","
            "\"exercising\"],\"cooldownMinutes\":120,\"responseStyle\":\"gentle\"}}]}\n"
            "  Before proposing, ask whatever is missing (what counts as too long? which modes should I stay "
            "quiet in?). Only propose when you have enough information."),
        QStringLiteral("- set_temporary_mode: switch modes for a while: "
                       "{\"actions\":[{\"type\":\"set_temporary_mode\",\"mode\":\"exercising\",\"minutes\":60}]} — "
                       "always temporary, never permanent."),
        QStringLiteral(
            "- add_context: record temporary situational context the user just told you: "
            "{\"actions\":[{\"type\":\"add_context\",\"text\":\"User is watching videos while on the walking "
            "pad\",\"minutes\":90,\"relatedApplication\":\"YouTube\",\"suppressInterventions\":true}]}"),
        QStringLiteral("- propose_calendar_event: propose adding an event to the user's calendar: "
                       "{\"actions\":[{\"type\":\"propose_calendar_event\",\"proposalId\":\"<stable-id-you-generate>\","
                       "\"title\":\"...\",\"start\":\"2026-07-28T15:00:00Z\",\"end\":\"2026-07-28T16:00:00Z\","
                       "\"notes\":\"...\",\"calendarName\":\"...\"}]} — start/end ISO-8601, end optional."),
        QStringLiteral("- propose_reminder: propose adding a reminder: "
                       "{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"...\",\"title\":\"...\","
                       "\"due\":\"2026-07-28T17:00:00Z\",\"notes\":\"...\"}]} — due optional ISO-8601."),
        QStringLiteral("- update_settings: change one app setting. Allowlisted keys: mode, roles, companionPersona, "
                       "mascot, mascotColorScheme, pausedIndefinitely, excludedBundleIDs, maxActivitySessions, "
                       "activityRetentionDays, canvasBaseURL, canvasSyncEnabled, canvasSyncIntervalMinutes, "
                       "canvasDeadlineRemindersEnabled, canvasDeadlineReminderHours, calendarSyncEnabled, "
                       "calendarSyncIntervalMinutes, remindersSyncEnabled, cloudSyncEnabled, cloudSyncIntervalMinutes, "
                       "appDataSources. "
                       "{\"actions\":[{\"type\":\"update_settings\",\"proposalId\":\"...\",\"key\":\"mode\","
                       "\"value\":\"focus\"}]} — values are JSON-encoded: roles and excludedBundleIDs take arrays "
                       "([\"accountabilityPartner\",\"tutor\"]), appDataSources takes [{\"name\":\"...\",\"path\":"
                       "\"...\"}], companionPersona takes one of classic, deadpanRoommate, doomedCreature, "
                       "judgmentalAnimal, allergicToSincerity, mascot takes mouse or axolotl, and mascotColorScheme "
                       "must fit the current mascot (mouse: original, brown, white; axolotl: golden, pink, blue, "
                       "lavender). To change your own desktop form or voice, use key mascot or companionPersona."),
        QStringLiteral("- forget_memory: forget something specific the user asked you to forget. It always requires "
                       "the user's confirmation in the app — never claim it is done until the app reports it. Targeted "
                       "only: note (id), referenceItem (id), referenceSection (path — every item under it, e.g. all "
                       "old courses), observations (query/from/to/tags — at least one filter), temporaryContext (id, "
                       "or omit id for all active). Ids are the [id:xxxxxxxx] tags in tool output; use "
                       "memory_find_notes to locate a specific note first. "
                       "{\"actions\":[{\"type\":\"forget_memory\",\"proposalId\":\"...\",\"target\":"
                       "\"referenceSection\",\"path\":\"academics.courses\"}]}\n"
                       "  There is NO full wipe: if the user asks to delete everything, say that button lives in the "
                       "app's Memory screen instead of proposing."),
    };

    // General rules surround the action list, and the worked example comes near the end. The
    // example follows its own rule: spoken text first, then one block with the closing fence as
    // the last characters. Its id, rem-email-pellam-20260725, combines the kind, the subject and
    // the day of the due value 2026-07-25, so change these together.
    const QStringList paragraphs{
        QStringLiteral("App control via action blocks: when the user asks you to watch for a behavior, change your "
                       "mode, add a calendar event or reminder, change an app setting, forget something specific, or "
                       "tells you temporary context, emit a fenced JSON action block at the very end of your reply "
                       "(language tag daror-actions, or json). Spoken text first, then exactly one fence; the closing "
                       "fence must be the last characters of your reply."),
        QStringLiteral("These action blocks are the ONLY way to create events, create reminders, change settings, or "
                       "forget memory. There is no daror-tools write tool — daror-tools are read-only retrieval. When "
                       "the user asks for a reminder or an event, emit propose_reminder or propose_calendar_event; "
                       "never say you lack the ability, and never put writes in a daror-tools fence."),
        actions.join(QLatin1Char('\n')),
        QStringLiteral("Calendar and reminder writes, settings changes, and forgets are confirmed by the user in the "
                       "app before they run — or run at once when the user chose \"Allow always\" for that class, "
                       "except forgets, which always ask. Never claim one is done until the app reports it."),
        QStringLiteral("Example — user says \"remind me to email Prof. Pellam tomorrow at 9am\". You reply:\n"
                       "Sure — I'll set that reminder for tomorrow at 9 AM. Confirm it in the banner and it's on your "
                       "list.\n") +
            fence + QStringLiteral("daror-actions\n") +
            QStringLiteral("{\"actions\":[{\"type\":\"propose_reminder\",\"proposalId\":\"rem-email-pellam-20260725\","
                           "\"title\":\"Email Prof. Pellam\",\"due\":\"2026-07-25T09:00:00Z\"}]}\n") +
            fence,
        QStringLiteral("Never emit actions for ordinary conversation. Never emit more than one fence. Never invent "
                       "rules or permissions outside this mechanism."),
    };
    // An empty line separates the paragraphs, while the action list inside was already joined with
    // single newlines, so it stays together as one paragraph.
    return paragraphs.join(QStringLiteral("\n\n"));
}

// Counterpart of actionInstructions for function calling. It leaves out the JSON samples and fence
// rules and keeps the behaviour that the functions alone do not convey: what needs confirmation,
// what to ask first and what must not be claimed.
QString nativeActionInstructions()
{
    // All but the opening and the last two entries are bullets about particular functions or
    // arguments. Voice and desktop form have their own functions here, set_persona and set_mascot,
    // whereas the fenced variant changes both through update_settings. The call must be in the
    // same reply as the words about it, because the words alone trigger nothing and the user would
    // wait for a confirmation that does not come.
    const QStringList lines{
        QStringLiteral("App control via action functions: when the user asks you to watch for a behavior, change your "
                       "mode, add a calendar event or reminder, change an app setting, forget something specific, or "
                       "tells you temporary context, call the matching function (propose_rule, set_temporary_mode, "
                       "add_context, propose_calendar_event, propose_reminder, update_settings, forget_memory) in the "
                       "same reply as your spoken answer."),
        QStringLiteral(
            "- propose_rule: the rule stays PENDING until the user confirms it in the app — never say it is "
            "active. Ask whatever is missing first (what counts as too long? which modes should I stay quiet "
            "in?) and only propose when you have enough information."),
        QStringLiteral("- set_temporary_mode: always temporary, never permanent."),
        QStringLiteral("- propose_calendar_event / propose_reminder / update_settings / set_persona / set_mascot: "
                       "confirmed by the user in the app before they run, or run at once when the user chose \"Allow "
                       "always\". Never claim one is done until the app reports it. update_settings changes one "
                       "allowlisted setting; its keys and the JSON encoding of the value are in its schema. To change "
                       "your own voice or desktop form, call set_persona or set_mascot instead."),
        QStringLiteral("- forget_memory: one note, reference item, reference section's items (e.g. all old courses), "
                       "observations matching filters, or a temporary context (omit id for all active). Ids are the "
                       "[id:xxxxxxxx] tags in tool output; use memory_find_notes to locate a specific note first. "
                       "Always requires the user's confirmation. There is NO full wipe — if the user asks to delete "
                       "everything, point them to the button in the app's Memory screen."),
        QStringLiteral("- proposalId: generate a stable, descriptive id (e.g. rem-email-pellam-20260725) so a retried "
                       "turn never duplicates."),
        QStringLiteral("Saying you proposed or changed something WITHOUT the function call does nothing — the user is "
                       "left waiting for a confirmation that never comes. If you intend an action, its call must be in "
                       "this same reply."),
        QStringLiteral("Never call action functions for ordinary conversation. Never invent rules or permissions "
                       "outside this mechanism."),
    };
    // Single newlines keep the text compact; the fenced variant uses empty lines between its
    // paragraphs instead.
    return lines.join(QLatin1Char('\n'));
}

// Worded in the first person because it speaks as the user, unlike the other texts here, which
// address the assistant. Keep that voice if the sentence changes, or "my screen" would point at
// the wrong party.
QString visionUserPrompt()
{
    return QStringLiteral("Look at this screenshot of my screen and answer my question.");
}

} // namespace Prompts
