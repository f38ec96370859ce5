// The prompts of the jobs that run without the user typing: check-ins, the memory librarian, the meme
// reaction classifier and the meeting note-taker.

#include "prompts/Prompts.h"

#include <QRegularExpression>

#include "prompts/PersonaPrompts.h"
#include "memes/MemeEmotion.h"

namespace {

// Swaps empty text for a marker such as "(none)", so a heading in a prompt is never followed by a
// blank the model could fill in by guessing. A null QString counts as empty as well, but text made
// only of spaces does not and goes in as it is.
QString orMarker(const QString& text, const QString& marker)
{
    return text.isEmpty() ? marker : text;
}

// Gives the phrase that intervention() sets inside the brackets of its first sentence, "(1-3
// sentences, direct and brief)", so a new phrase has to read well after a comma and carry no final
// stop.
QString tone(InterventionStyle style)
{
    // The gentle case breaks out to the return below the switch, which also catches a value
    // outside the enumerators. With no default label, a compiler that checks enum switches can
    // point out a style added later without a phrase here.
    switch (style) {
    case InterventionStyle::gentle:
        break;
    case InterventionStyle::direct:
        return QStringLiteral("direct and brief");
    case InterventionStyle::playful:
        return QStringLiteral("light and playful");
    }
    return QStringLiteral("gentle and curious");
}

// Memory and conversation under their headings, then the closing instruction; shared by both check-ins.
QString checkInTail(const QString& memory, const QString& recentChat)
{
    // The text starts with its own blank line, so a caller can append it straight after a finished
    // sentence. The reply instruction stays last, after the quoted memory and chat, so that the
    // model does not read it as part of either.
    return QStringLiteral("\n\nRelevant memory:\n") + orMarker(memory, QStringLiteral("(none)")) +
           QStringLiteral("\n\nRecent conversation:\n") + orMarker(recentChat, QStringLiteral("(none)")) +
           QStringLiteral("\n\nReply with only the check-in text.");
}

// Lists the paths on one line for the "Use an EXISTING path from this list:" sentence. With no
// paths yet the sentence still ends in "(none yet)", and the text that follows it in both
// extraction prompts offers "misc" or a proposed section instead.
QString pathList(const QStringList& referencePaths)
{
    return referencePaths.isEmpty() ? QStringLiteral("(none yet)") : referencePaths.join(QStringLiteral(", "));
}

// Shared by both extraction prompts, so chat and meetings file notes under the same category
// names. The three leading spaces set the line under the numbered "1. notes" heading. This and
// kindsLine are built during static initialisation, so the functions that read them must not be
// called from another source file's static initialisers.
const QString categoriesLine = QStringLiteral(
    "   Categories: preferences (how the user likes to be coached — highest value), currentContext (life "
    "circumstances, workload, routines), goals, aspirations, history, journeys (topic-scoped running threads), misc.");
// The kind names appear again in the rules and JSON samples of the prompts below, for example
// kind=inference, kind=correction and "kind":"event". Renaming one means changing those texts too.
const QString kindsLine =
    QStringLiteral("   Kinds: fact, preference, goal, event, pattern, inference, correction, strategy.");

} // namespace

namespace Prompts {

// Builds the check-in prompt for a rule that fired, from general to specific: task and tone, the
// situation, how to behave, the role and persona voice, then memory and chat. The result is only
// the prompt; sending it is left to the caller.
QString intervention(const AccountabilityRule& rule, int durationMinutes, const QString& appName, CoachMode mode,
                     const QString& memory, const QString& recentChat, const std::optional<QString>& priorOutcome,
                     const std::set<AssistantRole>& roles, CompanionPersona persona)
{
    // The tone comes from the rule itself, so two rules firing in the same mode and persona can
    // still ask for differently worded check-ins.
    QString prompt = QStringLiteral("Compose ONE brief accountability check-in (1-3 sentences, ") +
                     tone(rule.responseStyle) + QStringLiteral(") for this situation:");
    // States the trigger as a plain fact. A rule named "Late games" with the app "Chess" and 45
    // minutes reads: The rule "Late games" fired: the user has had Chess active for about 45
    // minutes. The closing full stop and space let the optional sentence about the last check-in
    // follow on the same line.
    prompt += QStringLiteral("\n\nThe rule \"") + rule.name + QStringLiteral("\" fired: the user has had ") + appName +
              QStringLiteral(" active for about ") + QString::number(durationMinutes) +
              QStringLiteral(" minutes. Current mode: ") + CoachModes::displayName(mode) + QStringLiteral(". ");
    // Without a prior outcome the sentence is left out altogether, so the model is not told of a
    // check-in that has no known result. The value lands between "was" and "by the user", so it
    // has to be a word like "dismissed", not a full sentence.
    if (priorOutcome)
        prompt += QStringLiteral("The last similar check-in was ") + *priorOutcome +
                  QStringLiteral(" by the user — adjust accordingly.");
    prompt += QStringLiteral("\n\nAsk before judging — this may be intentional downtime, exercise, or study. Do not "
                             "lecture. Do not repeat yourself. Offer an easy way out (\"if this is intentional, tell "
                             "me and I'll back off\").");
    // Only this role changes the check-in. Other roles in the set add nothing here, and the note
    // comes on top of the general "do not lecture" instruction, not in place of it.
    if (roles.contains(AssistantRole::accountabilityPartner))
        prompt += QStringLiteral("\n\nYou are the user's accountability partner, so keep this a gentle nudge between "
                                 "partners, not a lecture from a critic.");
    // No separator is added before the voice note, so any spacing has to come from the note's own
    // text.
    prompt += PersonaPrompts::interventionVoiceNote(persona);
    prompt += checkInTail(memory, recentChat);
    return prompt;
}

// Turns the due time into the short phrase that the deadline prompt puts after "is due". The
// locale and zone are parameters, not read from the system, so the same input gives the same text
// on any machine with the same locale data.
QString deadlineDueText(const QDateTime& dueAt, const QLocale& locale, const QTimeZone& zone)
{
    // The conversion comes first because it can move the date as well as the hour: 04:59 UTC on 7
    // March is 23:59 on 6 March in a zone five hours behind. Formatting the unconverted value
    // would name the wrong day.
    const QDateTime local = dueAt.toTimeZone(zone);
    // The abbreviated date style: the locale's long date in its own order, without the weekday and with the
    // month's short name.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // The weekday is cut together with the commas and spaces that tie it to the rest, whether it
    // opens or closes the pattern: "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". Removing "dddd"
    // alone would leave a stray comma. A weekday in the middle of a pattern matches neither branch
    // and stays.
    dateFormat.remove(QRegularExpression(QStringLiteral("^dddd[,\\s]*|[,\\s]*dddd$")));
    // Continuing the example, "MMMM d, yyyy" becomes "MMM d, yyyy", which prints as "Mar 6, 2026"
    // in US English. A pattern with a numeric month has no "MMMM" and passes through unchanged.
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The short time style without seconds, which some locales' short format carries.
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // The separator goes with the seconds, so "HH:mm:ss" becomes "HH:mm" and "HH.mm.ss" becomes
    // "HH.mm". An AM/PM mark after the seconds is kept.
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return locale.toString(local.date(), dateFormat) + QStringLiteral(", ") + locale.toString(local.time(), timeFormat);
}

// Formats the due time and hands everything else on unchanged to the overload that takes ready
// text, so the prompt's wording lives in one place. The type of the third argument, QDateTime or
// QString, together with the trailing locale and zone, picks the overload.
QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode, const QDateTime& dueAt,
                             int hoursLeft, CoachMode mode, const QString& memory, const QString& recentChat,
                             CompanionPersona persona, const QLocale& locale, const QTimeZone& zone)
{
    return deadlineIntervention(assignmentTitle, courseCode, deadlineDueText(dueAt, locale, zone), hoursLeft, mode,
                                memory, recentChat, persona);
}

// The due text and hoursLeft are both stated to the model and are not checked against each other
// here, so the caller has to work them out from the same deadline.
QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode, const QString& due,
                             int hoursLeft, CoachMode mode, const QString& memory, const QString& recentChat,
                             CompanionPersona persona)
{
    // The tone is fixed, since no rule with a response style stands behind a deadline check-in.
    QString prompt = QStringLiteral("Compose ONE brief check-in (1-3 sentences, gentle and curious) for this "
                                    "situation:\n\n");
    // The sentence claims that nothing is submitted yet, and no argument carries the submission
    // state. The caller must therefore have settled that before asking for this prompt.
    prompt += QStringLiteral("A Canvas deadline is close: \"") + assignmentTitle + QStringLiteral("\" for ") +
              courseCode + QStringLiteral(" is due ") + due + QStringLiteral(" (about ") + QString::number(hoursLeft) +
              QStringLiteral(" hours left) and nothing is submitted yet. Current mode: ") +
              CoachModes::displayName(mode);
    prompt += QStringLiteral(".\n\nThis is a heads-up, not a scolding — the user may already have a plan, be mid-work, "
                             "or have an extension. Mention the assignment and time left plainly, ask if they're "
                             "on top of it, and offer an easy way out (\"if you've got this handled, tell me and I'll "
                             "back off\"). Do not lecture.");
    prompt += PersonaPrompts::interventionVoiceNote(persona);
    prompt += checkInTail(memory, recentChat);
    return prompt;
}

// Builds the librarian prompt for a chat window. The order is: how selective to be, the kinds of
// output, the hard rules, the data (existing memory, situation, conversation) and last the JSON
// shape, so the format instruction is the nearest thing to the model's reply.
QString extraction(const QString& window, const QString& situation, const QString& existingMemory,
                   bool belowSoftThreshold, const QStringList& referencePaths, const std::set<AssistantRole>& roles)
{
    QString prompt = QStringLiteral("You are Tobbin's private memory librarian. Extract useful memory from a "
                                    "personal-companion conversation. Return JSON only.\n\n");
    // The flag changes only this paragraph. The kinds, the rules and the JSON shape stay the same
    // on either side of the threshold, so the reply can be read in one way.
    if (belowSoftThreshold) {
        prompt += QStringLiteral(
            "Memory is well under its size budget, so be GENEROUS:\n"
            "- Prefer storing a concise note over rejecting it, even when its future importance is uncertain.\n"
            "- Keep small personal facts, preferences, reactions, corrections, plans, moods, and dated life context.\n"
            "- Identity-adjacent details and one-off remarks are worth a note.\n"
            "- Do not compress or skip things merely to keep memory short — short memory is not a goal.");
    } else {
        prompt += QStringLiteral("Memory is approaching its size budget, so be a little more selective: still capture "
                                 "clear preferences, corrections, goals, events, and personal facts, but skip pure "
                                 "filler.");
    }

    // The first kind is a list of lines joined by single newlines into one entry, so the blank
    // lines put between entries later do not split it up. The last entry ends in its own newline,
    // which pairs with the single leading newline of the block that follows to make a blank line.
    const QStringList kinds{
        QStringList{
            QStringLiteral("1. notes — durable personal memory, one short sentence each."),
            categoriesLine,
            kindsLine,
            QStringLiteral("   Sources: explicitUser (the user stated it), systemObserved (grounded in observed "
                           "activity), librarianSynthesis (your synthesis)."),
            QStringLiteral("   Assistant speculation never becomes fact — use kind=inference with confidence below "
                           "0.7."),
            QStringLiteral("   User corrections are saved as kind=correction with direct wording."),
            QStringLiteral(
                "   Callback material (quotable phrasings, running jokes, proud moments, professor and class "
                "lore — e.g. the professor who called 60 pages \"light reading\") goes under "
                "category=journeys so it stays in resident memory."),
            QStringLiteral("   No duplicates of existing notes; a re-observation needs no new entry."),
        }
            .join(QLatin1Char('\n')),
        QStringLiteral("2. observations — dated records of potentially meaningful events, states, reactions, "
                       "decisions, or combinations of circumstances. Be generous: moods, fatigue, sleep, food, "
                       "movement, social context, small academic or project developments, \"remember this\" "
                       "statements. Record what occurred without inventing causality — interpretation goes in "
                       "\"inference\", doubt in \"uncertainty\". Skip raw app telemetry. Tag class-related "
                       "observations with the course code in lower case (e.g. \"psyc-2010\")."),
        QStringLiteral("3. referenceItems — concrete structured information: professors, courses, assignments, "
                       "deadlines, schedules, project architecture, technical decisions, important dates, study "
                       "resources. Use an EXISTING path from this list: ") +
            pathList(referencePaths) +
            QStringLiteral(". If none fits, use \"misc\" or propose a new section via proposedSections."),
        QStringLiteral("4. temporaryContext — short-lived situational context worth keeping for hours, not days (with "
                       "minutes lifetime).\n"),
    };
    // The word FOUR has to agree with the number of entries in the list above. A kind added there
    // also needs its key in the JSON shape at the end of the prompt.
    prompt += QStringLiteral("\n\nYou may produce FOUR kinds of output:\n\n") + kinds.join(QStringLiteral("\n\n"));

    // Adds no fifth kind: learning observations travel as ordinary referenceItems, told apart by
    // their learning.* path. These paths are named here whether or not referencePaths lists them.
    if (roles.contains(AssistantRole::tutor)) {
        prompt += QStringLiteral("\nLearning journey (the tutor role is on): file learning-journey observations as "
                                 "referenceItems under the learning.* paths — new learning goals under learning.goals, "
                                 "concepts the user now understands or milestones reached under learning.progress, "
                                 "recurring sticking points or misconceptions under learning.struggles.");
    }
    prompt += QStringLiteral("\nHard rules:\n"
                             "- Never create or activate behavioral rules.\n"
                             "- Never store assistant speculation as fact.\n"
                             "- Never infer causality from co-occurrence.\n"
                             "- Never turn a temporary state into an identity trait.\n"
                             "- Do not save greetings, small talk, or \"no signal\" summaries as notes.");
    // Existing memory is shown so the model can leave out what is already stored. The "(empty)"
    // marker tells it that there is nothing to compare against, not that the section was cut off.
    prompt += QStringLiteral("\n\nExisting memory (avoid duplicates):\n") +
              orMarker(existingMemory, QStringLiteral("(empty)"));
    // The situation and the conversation window go in without a marker for empty text, unlike the
    // memory above, so the caller is expected to supply both.
    prompt += QStringLiteral("\n\nCurrent situation:\n") + situation;
    prompt += QStringLiteral("\n\nConversation window:\n") + window;
    // Keys with nothing to add may be left out, so whoever reads the reply has to treat a missing
    // key as an empty list. The last line gives the model a valid JSON answer for the case of no
    // news, where it might otherwise reply in prose. proposedSections is a key of its own although
    // it is introduced only under the third kind.
    prompt += QStringLiteral(
        "\n\nReturn ONLY JSON in this exact shape (omit keys with nothing to add):\n"
        "{\"notes\":[{\"text\":\"...\",\"category\":\"preferences\",\"kind\":\"preference\",\"source\":"
        "\"explicitUser\","
        "\"confidence\":0.9,\"isTemporary\":false,\"expiresInHours\":0}],\n"
        " \"observations\":[{\"summary\":\"...\",\"observedFacts\":[\"...\"],\"inference\":\"... or null\","
        "\"uncertainty\":\"... or null\",\"source\":\"explicitUser\",\"tags\":[\"sleep\",\"fatigue\"]}],\n"
        " \"referenceItems\":[{\"path\":\"academics.professors\",\"title\":\"...\",\"summary\":\"...\","
        "\"details\":{\"course\":\"PSYC 2010\",\"rating\":4.6}}],\n"
        " \"proposedSections\":[{\"path\":\"custom.topic\",\"title\":\"...\",\"summary\":\"...\"}],\n"
        " \"temporaryContext\":[{\"text\":\"...\",\"minutes\":120,\"suppressInterventions\":false}]}\n"
        "If truly nothing new: {\"notes\":[]}");
    return prompt;
}

// The meeting counterpart of extraction(). It asks for three kinds instead of four, with no
// temporaryContext, and its JSON shape has no "source" key, so code that reads both replies cannot
// count on one. The label goes inside brackets in the first sentence and should be a short phrase.
QString meetingNotesExtraction(const QString& notes, const QString& meetingLabel, const QString& existingMemory,
                               bool belowSoftThreshold, const QStringList& referencePaths)
{
    QString prompt = QStringLiteral("You are Tobbin's private memory librarian. Extract useful memory about the user "
                                    "from the final notes of a recorded meeting (") +
                     meetingLabel + QStringLiteral("). Return JSON only.\n\n");
    if (belowSoftThreshold) {
        prompt += QStringLiteral("Memory is well under its size budget, so be GENEROUS:\n"
                                 "- Prefer storing a concise note over rejecting it.\n"
                                 "- Keep small personal facts, preferences, reactions, decisions, plans, and dated "
                                 "context that surfaced in the meeting.");
    } else {
        prompt += QStringLiteral("Memory is approaching its size budget, so be a little more selective: still capture "
                                 "clear preferences, decisions, goals, events, and personal facts, but skip pure "
                                 "filler.");
    }

    // The path list must stay the last thing in the last entry, because the text appended after
    // the join goes on with that same sentence.
    const QStringList kinds{
        QStringList{
            QStringLiteral("1. notes — only what is worth remembering about the user beyond this meeting."),
            categoriesLine,
            kindsLine,
            QStringLiteral(
                "   Decisions and commitments the user made are saved as kind=event or kind=goal with direct "
                "wording."),
            QStringLiteral("   No duplicates. No meeting trivia such as attendees or small talk — nothing that is not "
                           "about the user."),
        }
            .join(QLatin1Char('\n')),
        QStringLiteral("2. observations — dated records of meaningful events, decisions, or states from the meeting, "
                       "with tags. Do not invent causality — interpretation goes in \"inference\", doubt in "
                       "\"uncertainty\"."),
        QStringLiteral("3. referenceItems — concrete structured information stated in the meeting: exam dates and "
                       "coverage, assignment briefs, deadlines, course policies, professors, schedules, project "
                       "architecture, technical decisions, study resources. This is the highest-value output when a "
                       "meeting or lecture announces specifics. Use an EXISTING path from this list: ") +
            pathList(referencePaths),
    };
    prompt += QStringLiteral("\n\nYou may produce THREE kinds of output:\n\n") + kinds.join(QStringLiteral("\n\n"));
    // Starts with the full stop that closes the path list. With the single path "academics.exams"
    // the text reads: from this list: academics.exams. If none fits, use "misc". Anything inserted
    // between the join and this line would break the sentence apart.
    prompt += QStringLiteral(". If none fits, use \"misc\" or propose a new section via proposedSections. Put dates, "
                             "codes, and other structured values in \"details\".");
    // The limit of 0.7 for inferences stands among the hard rules here, since the notes section of
    // this prompt does not mention it; in extraction() it is part of that section.
    prompt += QStringLiteral("\n\nHard rules:\n"
                             "- Never create or activate behavioral rules.\n"
                             "- Never store speculation as fact — use kind=inference with confidence below 0.7.\n"
                             "- Never infer causality from co-occurrence.\n"
                             "- Never turn a temporary state into an identity trait.");
    prompt += QStringLiteral("\n\nExisting memory (avoid duplicates):\n") +
              orMarker(existingMemory, QStringLiteral("(empty)"));
    prompt += QStringLiteral("\n\nMeeting notes:\n") + notes;
    prompt += QStringLiteral(
        "\n\nReturn ONLY JSON in this exact shape (omit keys with nothing to add):\n"
        "{\"notes\":[{\"text\":\"...\",\"category\":\"currentContext\",\"kind\":\"event\",\"confidence\":0.9,"
        "\"isTemporary\":false,\"expiresInHours\":0}],\n"
        " \"observations\":[{\"summary\":\"...\",\"observedFacts\":[\"...\"],\"inference\":\"... or null\","
        "\"uncertainty\":\"... or null\",\"tags\":[\"meeting\"]}],\n"
        " \"referenceItems\":[{\"path\":\"academics.exams\",\"title\":\"...\",\"summary\":\"...\","
        "\"details\":{\"course\":\"PSYC 2010\",\"date\":\"2026-03-06\"}}],\n"
        " \"proposedSections\":[{\"path\":\"custom.topic\",\"title\":\"...\",\"summary\":\"...\"}]}\n"
        "If truly nothing new: {\"notes\":[]}");
    return prompt;
}

// Builds the prompt that closes one day. The day's observations, activity and conversation each
// have their own heading and a marker when empty, so a quiet day still gives a complete prompt.
QString dailyCloseout(const QString& dayKey, const QString& window, const QString& observations,
                      const QString& activitySummary, const QStringList& openIntent)
{
    QString prompt = QStringLiteral("You are Tobbin's private memory librarian closing out one daily session (") +
                     dayKey + QStringLiteral("). Return JSON only.\n\nProduce:\n");
    // The model is asked to return open items from earlier days again unless they were resolved,
    // so unfinishedIntent in the reply is meant as the full list to carry over, not just what is
    // new today.
    prompt += QStringLiteral(
        "- dailySummary: 2-4 sentences on what happened today that matters for future coaching — what the user did, "
        "decided, felt, and planned. Warm, factual, no moralizing.\n"
        "- chronologicalHighlights: up to 8 timestamped one-line highlights in chronological order. Preserve "
        "corrections, decisions, and meaningful state changes.\n"
        "- unfinishedIntent: open loops with a real future horizon to roll into tomorrow — incomplete assignments, "
        "upcoming deadlines, pending decisions, things planned for a later day, waiting-on-someone states. Kinds: "
        "goal, "
        "task, decision, waitingState, project, proposal, other. Skip trivial same-day errands; stable preferences or "
        "facts are not intent. Include the still-open items listed below unless they were resolved today.");
    // Open items are joined with semicolons because an item is free text and may hold commas of
    // its own.
    prompt += QStringLiteral("\n\nDo not invent causality. Do not promote one unusual day into a stable behavior."
                             "\n\nAlready-open unfinished intent: ") +
              (openIntent.isEmpty() ? QStringLiteral("(none tracked)") : openIntent.join(QStringLiteral("; ")));
    prompt += QStringLiteral("\n\nToday's observations:\n") + orMarker(observations, QStringLiteral("(none)"));
    // The marker is "(unavailable)" and not "(none)": an empty summary then reads as missing data,
    // not as a day on which the user did nothing.
    prompt +=
        QStringLiteral("\n\nToday's activity summary:\n") + orMarker(activitySummary, QStringLiteral("(unavailable)"));
    prompt += QStringLiteral("\n\nToday's conversation:\n") + orMarker(window, QStringLiteral("(none)"));
    prompt += QStringLiteral("\n\nReturn ONLY JSON:\n"
                             "{\"dailySummary\":\"...\",\"chronologicalHighlights\":[\"...\"],"
                             "\"unfinishedIntent\":[{\"text\":\"...\",\"kind\":\"task\"}]}");
    return prompt;
}

// The daily summaries go in as one text with no marker for an empty one. The heading promises that
// they are in chronological order, and nothing here sorts them, so the caller must. In the reply,
// unresolvedIntent holds plain strings, while the daily prompt asks for objects with a text and a
// kind.
QString weeklyRollup(const QString& dailies)
{
    return QStringLiteral("You are Tobbin's private memory librarian summarizing one week of daily summaries. Return "
                          "JSON only.\n\n"
                          "Produce:\n"
                          "- summary: a chronological week summary (3-6 sentences) — preserve what shifted, what "
                          "stayed stable, and what was decided.\n"
                          "- chronologicalHighlights: up to 10 dated one-liners in chronological order.\n"
                          "- unresolvedIntent: anything still open at week's end.\n\n"
                          "Daily summaries (chronological):\n") +
           dailies +
           QStringLiteral("\n\nReturn ONLY JSON:\n"
                          "{\"summary\":\"...\",\"chronologicalHighlights\":[\"...\"],\"unresolvedIntent\":[\"...\"]}");
}

// Asks for the notes to be rewritten together with patterns drawn from them. The shape has no
// identifier for a note, so a pattern names its evidence by the notes' exact texts, and a reworded
// quote would no longer match its note. The rule of two notes from different days is only an
// instruction to the model; nothing here checks it.
QString cleanup(const QString& currentStore)
{
    const QStringList parts{
        QStringLiteral("You are Tobbin's private memory hygiene librarian."),
        QStringLiteral("Clean and organize the memory notes. This runs because of genuine token pressure, not because "
                       "memory looks long. Optimize for usefulness per token, not for the minimum token count — a "
                       "memory of several thousand tokens is healthy; do not shrink it for its own sake."),
        QStringLiteral("Goals:\n"
                       "- Keep preferences prominent and actionable.\n"
                       "- Merge duplicates and near-duplicates without flattening distinct events.\n"
                       "- Compact repeated behavioral evidence into pattern entries.\n"
                       "- Preserve explicit user statements and corrections verbatim where possible.\n"
                       "- Preserve uncommon but personally meaningful details.\n"
                       "- Preserve dated observations, provenance, useful causal relationships, successful strategies, "
                       "active goals, unresolved intent, and meaningful exceptions.\n"
                       "- Retain uncertainty; never promote an inference to a fact.\n"
                       "- Never weaken an explicit user statement into a vague inference.\n"
                       "- Never extend expired temporary state; drop expired temporary notes.\n"
                       "- Patterns may be descriptive only — never prescriptive behavioral rules."),
        QStringLiteral("Patterns: when multiple independent notes support a recurring behavior, write one compact "
                       "pattern entry whose \"evidenceNoteTexts\" lists the exact texts of the supporting notes. A "
                       "pattern needs at least two distinct supporting notes observed on different days."),
        QStringLiteral("Current memory store JSON:\n") + currentStore,
        QStringLiteral(
            "Return ONLY JSON in this exact shape:\n"
            "{\"notes\":[{\"text\":\"...\",\"category\":\"preferences\",\"kind\":\"preference\","
            "\"source\":\"explicitUser\",\"confidence\":0.9,\"isTemporary\":false,\"expiresInHours\":0}],\n"
            " \"patterns\":[{\"text\":\"...\",\"confidence\":0.8,\"evidenceNoteTexts\":[\"...\",\"...\"]}]}"),
    };
    return parts.join(QStringLiteral("\n\n"));
}

// Builds a classifier prompt for one exchange, the user's message and the pet's reply, and asks
// for one emotion with a confidence from 0 to 1.
QString memeReaction(const QString& userText, const QString& assistantText)
{
    // The choices come from allCases(), so an emotion added there reaches the prompt without a
    // change here. The raw value stands first on its line as the name to pick; "none" is written
    // by hand after the list.
    QStringList emotions;
    for (MemeEmotion emotion : MemeEmotions::allCases())
        emotions << QStringLiteral("- ") + MemeEmotions::rawValue(emotion) + QStringLiteral(": ") +
                        MemeEmotions::classifierDescription(emotion);

    // The quotes mark where each chat text begins and ends, so the instructions around it are not
    // taken for part of the conversation.
    const QString tripleQuote = QStringLiteral("\"\"\"");
    return QStringLiteral("You are the reaction instinct of a small desktop pet companion. After each chat exchange "
                          "you decide whether the pet should briefly turn into a reaction meme, and which emotion that "
                          "meme should express. You are not the pet's conversational voice — you only judge the "
                          "moment.\n\nPick exactly one emotion:\n") +
           emotions.join(QLatin1Char('\n')) +
           QStringLiteral("\n- none: no meme fits this moment.\n\n"
                          "Rules:\n"
                          "- React to the exchange as a whole: the meme is the pet's visible gut reaction to what the "
                          "user said and how the reply landed.\n"
                          "- Default to \"none\" when in doubt. Routine questions, straightforward answers, and small "
                          "talk are a \"none\" — a forced meme is worse than no meme.\n"
                          "- Always \"none\" when the moment is serious, sensitive, or heavy (distress, health, grief, "
                          "money trouble, conflict, crisis). Never put a meme on someone's pain.\n"
                          "- confidence is 0..1. Reserve 0.75 and above for moments that clearly beg for a reaction.") +
           QStringLiteral("\n\nThe user said:\n") + tripleQuote + userText + tripleQuote +
           QStringLiteral("\n\nThe pet replied:\n") + tripleQuote + assistantText + tripleQuote +
           QStringLiteral("\n\nReturn ONLY JSON in this exact shape: "
                          "{\"emotion\":\"...\",\"confidence\":0.0,\"reason\":\"five words max\"}");
}

// A fixed instruction with no data in it: the audio and the frames have to be sent along with it.
// The reply must hold all four keys, even when empty, unlike the memory prompts, which let empty
// keys be left out.
QString noteTakerChunk()
{
    // Times count from the start of the chunk, while the merge prompt speaks of meeting-relative
    // anchors. The chunk's start therefore has to be added in between: 02:10 in a chunk that
    // starts at 10:00 becomes 12:10.
    return QStringLiteral(
        "You are a meticulous meeting note-taker. You are given the meeting's audio and selected screen frames with "
        "timestamps. Produce structured notes — topics, decisions, action items, and key explanations — each with a "
        "chunk-relative mm:ss timestamp. Be concise and note only what is actually said or shown.\n\n"
        "Consider all four categories on every chunk. A decision is any choice the group settled on, including what it "
        "chose not to do. An action item is any task assigned to someone or promised for a date.\n\n"
        "Return ONLY JSON in this exact shape, always with all four keys (use an empty array for a category with "
        "nothing to note):\n"
        "{\"topics\":[{\"timestamp\":\"mm:ss\",\"text\":\"...\"}],\n"
        " \"decisions\":[{\"timestamp\":\"mm:ss\",\"text\":\"...\"}],\n"
        " \"actionItems\":[{\"timestamp\":\"mm:ss\",\"text\":\"...\"}],\n"
        " \"keyExplanations\":[{\"timestamp\":\"mm:ss\",\"text\":\"...\"}]}");
}

// The second step, after the chunks have been noted one by one. It expects their notes in meeting
// order, with a failed chunk marked as unavailable and not dropped, so that the gap shows in the
// result. The reply is a markdown document, not JSON.
QString noteTakerMerge()
{
    // The 30 seconds are written into the text, so they have to be changed together with the
    // overlap used when the recording is cut. A wrong figure would mislead the model about which
    // repeated items are the same event.
    return QStringLiteral(
        "You are a meticulous meeting note-taker finalizing notes. You are given the ordered per-chunk notes of one "
        "meeting; consecutive chunks overlap by 30 seconds, so events near a boundary may appear twice. Merge them "
        "into one notes document:\n"
        "- Dedupe the overlap, keeping the better-phrased instance.\n"
        "- Group into short chapters (## headings) by topic, in chronological order.\n"
        "- Keep the meeting-relative [mm:ss] anchor on every kept item.\n"
        "- Where a chunk is marked unavailable, note the coverage gap in one line and move on.\n"
        "- Be concise.\n\n"
        "Reply with only the notes document (markdown).");
}

} // namespace Prompts
