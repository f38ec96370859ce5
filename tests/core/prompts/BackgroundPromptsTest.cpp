/*
 * Pins the wording and layout of the prompts built by Prompts, along with the string forms of
 * MemeEmotion, using GoogleTest. Most tests build a prompt from short recognizable inputs such as
 * "MEM" or "CHAT" and then match text that spans the joints between sections, so a lost blank line
 * or swapped argument fails as surely as a changed word. Two local helpers fix the arguments that
 * check-in and deadline tests have in common. One table-driven test cuts the sample JSON out of
 * the prompts and parses it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QStringList>

#include "prompts/PersonaPrompts.h"
#include "prompts/Prompts.h"
#include "memes/MemeEmotion.h"

namespace {

// Varies only the inputs under test; the rule name, 95 minutes, Safari and focus mode stay fixed.
// The name contains 90 while the elapsed time is 95, so an expected "about 95 minutes" can only
// come from the minutes argument.
QString checkIn(InterventionStyle style, std::optional<QString> prior, std::set<AssistantRole> roles,
                CompanionPersona persona, const QString& memory = QString(), const QString& chat = QString())
{
    AccountabilityRule rule;
    rule.name = QStringLiteral("YouTube 90");
    rule.responseStyle = style;
    return Prompts::intervention(rule, 95, QStringLiteral("Safari"), CoachMode::focus, memory, chat, prior, roles,
                                 persona);
}

// The due moment is built in UTC and the display zone is also UTC, so 23:59 must appear unshifted
// whatever zone the test machine uses. The 14 hours left is passed in rather than computed from a
// clock, which keeps the text stable over time.
QString deadline(const QString& memory = QString(), const QString& chat = QString(),
                 const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedStates))
{
    return Prompts::deadlineIntervention(QStringLiteral("Essay 2"), QStringLiteral("PSYC 2010"),
                                         QDateTime(QDate(2026, 3, 6), QTime(23, 59), Qt::UTC), 14, CoachMode::studying,
                                         memory, chat, CompanionPersona::classic, locale, QTimeZone::utc());
}

} // namespace

TEST(CheckInPrompts, RuleCheckInPiecesFollowStyleOutcomeRolesAndPersona)
{
    const QString plain = checkIn(InterventionStyle::direct, std::nullopt, {}, CompanionPersona::classic);
    // The space after "Focus." is part of the expected text. The sentence about an earlier
    // check-in goes right after it, and when the outcome is nullopt the space remains before the
    // blank line.
    EXPECT_TRUE(plain.startsWith(
        QStringLiteral("Compose ONE brief accountability check-in (1-3 sentences, direct and brief) for this "
                       "situation:\n\nThe rule \"YouTube 90\" fired: the user has had Safari active for about 95 "
                       "minutes. Current mode: Focus. \n\nAsk before judging")));
    // With no roles and the classic persona, both optional pieces must vanish completely rather
    // than leave a label behind.
    EXPECT_FALSE(plain.contains(QStringLiteral("accountability partner")));
    EXPECT_FALSE(plain.contains(QStringLiteral("Voice:")));
    EXPECT_TRUE(plain.endsWith(QStringLiteral("\n\nReply with only the check-in text.")));

    EXPECT_TRUE(checkIn(InterventionStyle::gentle, std::nullopt, {}, CompanionPersona::classic)
                    .contains(QStringLiteral("(1-3 sentences, gentle and curious)")));
    EXPECT_TRUE(checkIn(InterventionStyle::playful, std::nullopt, {}, CompanionPersona::classic)
                    .contains(QStringLiteral("(1-3 sentences, light and playful)")));

    EXPECT_TRUE(
        checkIn(InterventionStyle::direct, QStringLiteral("dismissed"), {}, CompanionPersona::classic)
            .contains(QStringLiteral("Current mode: Focus. The last similar check-in was dismissed by the user — "
                                     "adjust accordingly.\n\nAsk before judging")));
    // An empty outcome is still an outcome.
    EXPECT_TRUE(checkIn(InterventionStyle::direct, QString(), {}, CompanionPersona::classic)
                    .contains(QStringLiteral("The last similar check-in was  by the user")));

    // Turns on the role, the persona, the memory and the chat together, because their relative
    // order shows only when all are present.
    const QString full = checkIn(InterventionStyle::gentle, std::nullopt, {AssistantRole::accountabilityPartner},
                                 CompanionPersona::deadpanRoommate, QStringLiteral("MEM"), QStringLiteral("CHAT"));
    // The voice note is joined straight onto the role sentence, so any separator must come from
    // interventionVoiceNote itself. Calling that function here lets its wording change without
    // breaking this test, while its position stays fixed.
    EXPECT_TRUE(full.contains(
        QStringLiteral("I'll back off\").\n\nYou are the user's accountability partner, so keep this a gentle nudge "
                       "between partners, not a lecture from a critic.") +
        PersonaPrompts::interventionVoiceNote(CompanionPersona::deadpanRoommate) +
        QStringLiteral("\n\nRelevant memory:\nMEM\n\nRecent conversation:\nCHAT\n\nReply with only the check-in "
                       "text.")));
}

TEST(CheckInPrompts, EmptyMemoryAndChatReadNone)
{
    // Both check-in builders must use the same placeholder; the helpers' default arguments supply
    // the empty strings.
    for (const QString& prompt :
         {checkIn(InterventionStyle::gentle, std::nullopt, {}, CompanionPersona::classic), deadline()})
        EXPECT_TRUE(
            prompt.contains(QStringLiteral("\n\nRelevant memory:\n(none)\n\nRecent conversation:\n(none)\n\n")));
}

TEST(CheckInPrompts, DeadlineStatesTheDueMomentInTheUsersLocale)
{
    const QString prompt = deadline(QStringLiteral("MEM"), QStringLiteral("CHAT"));
    // Takes everything after " is due " and then keeps what precedes " (about ", leaving just the
    // formatted date and time.
    const QString due = prompt.section(QStringLiteral(" is due "), 1).section(QStringLiteral(" (about "), 0, 0);
    // The start and end are matched separately because the character before PM depends on the
    // locale data: it may be an ordinary space or a narrow no-break space.
    EXPECT_TRUE(due.startsWith(QStringLiteral("Mar 6, 2026, 11:59"))) << due.toStdString();
    EXPECT_TRUE(due.endsWith(QStringLiteral("PM"))) << due.toStdString();
    // Other locales keep their own date order and month names; a short time style with seconds loses them.
    EXPECT_TRUE(deadline({}, {}, QLocale::c()).contains(QStringLiteral(" is due 6 Mar 2026, 23:59 (about 14 hours")));
    EXPECT_TRUE(deadline({}, {}, QLocale(QLocale::German, QLocale::Germany))
                    .contains(QStringLiteral(" is due 6. März 2026, 23:59 (about 14 hours")));
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Compose ONE brief check-in (1-3 sentences, gentle and curious) for "
                                                 "this situation:\n\nA Canvas deadline is close: \"Essay 2\" for PSYC "
                                                 "2010 is due ")));
    EXPECT_TRUE(prompt.contains(QStringLiteral(" (about 14 hours left) and nothing is submitted yet. Current mode: "
                                               "Studying.\n\nThis is a heads-up, not a scolding — the user may "
                                               "already have a plan, be mid-work, or have an extension. Mention the "
                                               "assignment and time left plainly, ask if they're on top of it, and "
                                               "offer an easy way out (\"if you've got this handled, tell me and I'll "
                                               "back off\"). Do not lecture.")));
    // Nothing may sit between the instructions and the memory section here: the classic persona
    // adds no voice note, and this prompt takes no roles.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Do not lecture.\n\nRelevant memory:\nMEM")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("accountability partner")));
}

TEST(LibrarianPrompts, ReferencePathsAndMarkers)
{
    // An empty path list must read "(none yet)", while a filled one is joined with a comma and a
    // space. Both extraction builders are held to the same two sentences.
    const QString none = QStringLiteral("Use an EXISTING path from this list: (none yet). If none fits, use \"misc\"");
    const QString two = QStringLiteral("Use an EXISTING path from this list: academics.courses, misc. If none fits");
    const QStringList paths{QStringLiteral("academics.courses"), QStringLiteral("misc")};

    EXPECT_TRUE(Prompts::extraction(QStringLiteral("W"), QStringLiteral("S"), QString(), true, {}, {}).contains(none));
    EXPECT_TRUE(
        Prompts::extraction(QStringLiteral("W"), QStringLiteral("S"), QString(), true, paths, {}).contains(two));
    EXPECT_TRUE(
        Prompts::meetingNotesExtraction(QStringLiteral("N"), QStringLiteral("L"), QString(), true, {}).contains(none));
    EXPECT_TRUE(Prompts::meetingNotesExtraction(QStringLiteral("N"), QStringLiteral("L"), QString(), true, paths)
                    .contains(two));

    // Passing false as the fourth argument selects the text about memory nearing its budget; the
    // tutor case below passes true and gets the "GENEROUS" text instead.
    const QString extraction =
        Prompts::extraction(QStringLiteral("WINDOW"), QStringLiteral("SITUATION"), QString(), false, {}, {});
    EXPECT_TRUE(extraction.contains(QStringLiteral("Return JSON only.\n\nMemory is approaching its size budget")));
    EXPECT_TRUE(extraction.contains(QStringLiteral("(with minutes lifetime).\n\nHard rules:\n")));
    // The prompt puts the situation before the conversation window, the reverse of the argument
    // order. Distinct words for each make a mix-up visible.
    EXPECT_TRUE(
        extraction.contains(QStringLiteral("Existing memory (avoid duplicates):\n(empty)\n\nCurrent situation:\n"
                                           "SITUATION\n\nConversation window:\nWINDOW\n\nReturn ONLY JSON")));
    EXPECT_FALSE(extraction.contains(QStringLiteral("Learning journey")));
    const QString tutor = Prompts::extraction(QStringLiteral("W"), QStringLiteral("S"), QStringLiteral("MEM"), true, {},
                                              {AssistantRole::tutor});
    EXPECT_TRUE(tutor.contains(QStringLiteral("(with minutes lifetime).\n\nLearning journey (the tutor role is on):")));
    // The tutor section is followed by a single newline before "Hard rules:", whereas without the
    // tutor role a blank line stands there. Edits to the section must keep both joints intact.
    EXPECT_TRUE(tutor.contains(QStringLiteral("learning.struggles.\nHard rules:\n")));
    EXPECT_TRUE(tutor.contains(QStringLiteral("so be GENEROUS:\n- ")));
    EXPECT_TRUE(tutor.contains(QStringLiteral("(avoid duplicates):\nMEM\n")));

    EXPECT_TRUE(Prompts::meetingNotesExtraction(QStringLiteral("NOTES"), QStringLiteral("Lab sync, Mar 6"), QString(),
                                                false, {})
                    .contains(QStringLiteral("recorded meeting (Lab sync, Mar 6). Return JSON only.")));

    // Each empty input has its own placeholder: "(none tracked)" for intents, "(none)" for
    // observations and conversation, "(unavailable)" for the activity summary.
    EXPECT_TRUE(Prompts::dailyCloseout(QStringLiteral("2026-03-06"), QString(), QString(), QString(), {})
                    .contains(QStringLiteral("Already-open unfinished intent: (none tracked)\n\nToday's observations:\n"
                                             "(none)\n\nToday's activity summary:\n(unavailable)\n\nToday's "
                                             "conversation:\n(none)\n\nReturn ONLY JSON:\n")));
    EXPECT_TRUE(Prompts::dailyCloseout(QStringLiteral("2026-03-06"), QStringLiteral("W"), QStringLiteral("O"),
                                       QStringLiteral("A"),
                                       {QStringLiteral("finish essay"), QStringLiteral("email TA")})
                    .contains(QStringLiteral("Already-open unfinished intent: finish essay; email TA\n\n")));
}

TEST(BackgroundPrompts, JSONShapesAreValidJSON)
{
    // One prompt and the text that surrounds its JSON sample. An empty "after" means the sample
    // runs to the end of the prompt.
    struct Case
    {
        const char* label;
        QString prompt;
        QString before;
        QString after;
    };
    const QString shape = QStringLiteral("(omit keys with nothing to add):\n");
    const QString nothingNew = QStringLiteral("\nIf truly nothing new:");
    const Case cases[] = {
        {"extraction", Prompts::extraction(QStringLiteral("W"), QStringLiteral("S"), QString(), true, {}, {}), shape,
         nothingNew},
        {"meeting", Prompts::meetingNotesExtraction(QStringLiteral("N"), QStringLiteral("L"), QString(), true, {}),
         shape, nothingNew},
        {"closeout", Prompts::dailyCloseout(QStringLiteral("D"), {}, {}, {}, {}), QStringLiteral("Return ONLY JSON:\n"),
         QString()},
        {"weekly", Prompts::weeklyRollup(QStringLiteral("DAILIES")), QStringLiteral("Return ONLY JSON:\n"), QString()},
        {"cleanup", Prompts::cleanup(QStringLiteral("{}")), QStringLiteral("exact shape:\n"), QString()},
        {"meme", Prompts::memeReaction(QStringLiteral("u"), QStringLiteral("a")), QStringLiteral("exact shape: "),
         QString()},
        {"chunk", Prompts::noteTakerChunk(), QStringLiteral("nothing to note):\n"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Searches from the end, so an earlier use of the same phrase in the instructions would
        // not be taken for the start of the sample.
        const qsizetype start = c.prompt.lastIndexOf(c.before);
        // lastIndexOf gives -1 when the marker is missing. The ASSERT then leaves the whole test,
        // so later cases do not run until that marker is found again.
        ASSERT_GE(start, 0);
        QString json = c.prompt.mid(start + c.before.size());
        // Cuts off the prose after the sample, since the parser rejects trailing text. If the end
        // marker is missing, indexOf gives -1 and left(-1) keeps the whole string, so the parse
        // fails instead of passing unnoticed.
        if (!c.after.isEmpty())
            json = json.left(json.indexOf(c.after));
        QJsonParseError error;
        // Only the syntax is checked; the parsed document is dropped, so a renamed key in a sample
        // would still pass.
        QJsonDocument::fromJson(json.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    }
    EXPECT_TRUE(Prompts::extraction(QStringLiteral("W"), QStringLiteral("S"), QString(), true, {}, {})
                    .endsWith(QStringLiteral("If truly nothing new: {\"notes\":[]}")));
    EXPECT_TRUE(Prompts::noteTakerMerge().endsWith(QStringLiteral("Reply with only the notes document (markdown).")));
}

TEST(MemePrompt, ListsEveryEmotionThenNoneAndQuotesTheExchange)
{
    const QString prompt = Prompts::memeReaction(QStringLiteral("i shipped it"), QStringLiteral("enormous"));
    const QString list =
        prompt.section(QStringLiteral("Pick exactly one emotion:\n"), 1).section(QStringLiteral("\n\nRules:"), 0, 0);
    // Keeps the part of each line before its first colon, so "- confused: puzzlement, ..." becomes
    // "- confused". Later colons in a description do no harm.
    QStringList names;
    for (const QString& line : list.split(QLatin1Char('\n')))
        names << line.section(QLatin1Char(':'), 0, 0);
    // Compares order as well as content: nine emotions, then "none" as the tenth entry.
    EXPECT_EQ(names, QStringList({"- amused", "- celebrating", "- frustrated", "- confused", "- skeptical",
                                  "- offended", "- shocked", "- sympathetic", "- smug", "- none"}));
    EXPECT_TRUE(list.contains(QStringLiteral("\n- confused: puzzlement, \"wait what\", things not adding up\n")));
    EXPECT_TRUE(list.endsWith(QStringLiteral("\n- none: no meme fits this moment.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("The user said:\n\"\"\"i shipped it\"\"\"\n\nThe pet replied:\n"
                                               "\"\"\"enormous\"\"\"\n\nReturn ONLY JSON")));
}

TEST(MemeEmotion, StoredValuesAreExact)
{
    const QList<MemeEmotion> all = MemeEmotions::allCases();
    // A new emotion must update this count and the list expected in the prompt test above.
    ASSERT_EQ(all.size(), 9);
    for (MemeEmotion emotion : all) {
        const QString raw = MemeEmotions::rawValue(emotion);
        // Round trip: the parsed optional must hold the same emotion, and an empty optional
        // compares unequal and fails.
        EXPECT_EQ(MemeEmotions::fromRawValue(raw), emotion);
        // The display name is the raw value with its first letter in upper case, so "smug" gives
        // "Smug".
        EXPECT_EQ(MemeEmotions::displayName(emotion), raw.left(1).toUpper() + raw.mid(1));
        EXPECT_FALSE(MemeEmotions::classifierDescription(emotion).isEmpty());
    }
    EXPECT_EQ(MemeEmotions::displayName(MemeEmotion::sympathetic), QStringLiteral("Sympathetic"));
    // Parsing is exact, with no trimming or case folding. "none" is offered to the model in the
    // prompt but is not an emotion, so it yields an empty optional just like an unknown word.
    for (const char* notATag : {"Amused", " amused", "amused ", "none", ""})
        EXPECT_FALSE(MemeEmotions::fromRawValue(QString::fromLatin1(notATag)).has_value()) << notATag;
    EXPECT_EQ(MemeEmotions::classifierDescription(MemeEmotion::offended),
              QStringLiteral("indignation at a perceived slight — \"excuse me?\", playful offense taken"));
}
