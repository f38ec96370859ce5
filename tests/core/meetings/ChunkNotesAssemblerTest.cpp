/*
 * Checks how a model's answer for one audio chunk becomes notes with times counted from the start
 * of the meeting. Time texts are tested alone first, then whole answers through render(), whose
 * second argument is the chunk's start in seconds. Bad input is graded: a bad time loses its
 * stamp, while an answer of the wrong shape is kept as plain text.
 */
#include <gtest/gtest.h>

#include "meetings/ChunkNotesAssembler.h"
#include "support/QtPrinters.h"

namespace {

TEST(ChunkNotesAssembler, MmssAndParseMmss)
{
    // Seconds are cut, not rounded, and minutes run past 59 without an hour part: 3725 = 62 * 60 +
    // 5. Negative times show as the start.
    const std::pair<double, QString> shown[] = {
        {0, "00:00"}, {59.9, "00:59"}, {3725, "62:05"}, {10800, "180:00"}, {-5, "00:00"}, {6000 * 60, "6000:00"},
    };
    for (const auto& [seconds, text] : shown)
        EXPECT_EQ(ChunkNotesAssembler::mmss(seconds), text) << seconds;

    // The sign belongs to the minutes alone, so "-1:30" is -60 + 30 = -30. Spaces and tabs around
    // the text are accepted, but a line break or a space before the colon is not.
    const std::pair<QString, std::optional<double>> read[] = {
        {"05:30", 330}, {" \t1:2 ", 62}, {"1.5:00", 90}, {"-1:30", -30}, {"01:02:03", {}},
        {":30", {}},    {"1 :30", {}},   {"ab:10", {}},  {"10", {}},     {"\n1:00", {}},
    };
    for (const auto& [text, seconds] : read)
        EXPECT_EQ(ChunkNotesAssembler::parseMMSS(text), seconds) << text.toStdString();
}

TEST(ChunkNotesAssembler, RendersSectionsInMeetingTime)
{
    const QString answer =
        QStringLiteral("Here are the notes:\n{\"topics\": [{\"timestamp\": \"02:15\", \"text\": \"  Budget  \"}, "
                       "{\"timestamp\": \"1:02:03\", \"text\": \"No time\"}, {\"text\": \"Missing stamp\"}, "
                       "{\"timestamp\": \"00:01\", \"text\": \"   \"}],"
                       " \"decisions\": [{\"timestamp\": \"00:05\", \"text\": \"\"}],"
                       " \"actionItems\": [{\"timestamp\": \"-1:30\", \"text\": \"Early\"}], \"extra\": 1} trailing");
    // With the chunk starting at 1170 s, "02:15" becomes 1170 + 135 = 1305 s, or 21:45, and
    // "-1:30" becomes 1140 s, or 19:00. Items with blank text vanish, and a section left without
    // items loses its heading.
    EXPECT_EQ(ChunkNotesAssembler::render(answer, 1170).toStdString(),
              "## Topics\n- [21:45] Budget\n- No time\n- Missing stamp\n\n## Action Items\n- [19:00] Early");
    // From a start of 0 the same early item falls at -30 s and is held at the start.
    EXPECT_TRUE(ChunkNotesAssembler::render(answer, 0).endsWith("## Action Items\n- [00:00] Early"));
}

TEST(ChunkNotesAssembler, KeepsUndecodableAnswersAsText)
{
    // A wrong type, even in one timestamp, returns the whole answer trimmed, whereas a missing
    // timestamp costs only the stamp. Null or empty lists are valid and give no notes.
    const std::pair<QString, QString> cases[] = {
        {"  just prose\n", "just prose"},
        {"{\"topics\": \"not a list\"}", "{\"topics\": \"not a list\"}"},
        {"{\"topics\": [{\"timestamp\": 5, \"text\": \"x\"}]}", "{\"topics\": [{\"timestamp\": 5, \"text\": \"x\"}]}"},
        {"{\"topics\": [], \"decisions\": [], \"actionItems\": [], \"keyExplanations\": []}", ""},
        {"{\"topics\": null}", ""},
        {"{ unbalanced", "{ unbalanced"},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(ChunkNotesAssembler::render(answer, 0), expected) << answer.toStdString();
}

TEST(ChunkNotesAssembler, WritesUnshowableTimesWithoutStamp)
{
    // Minutes that read as infinity or beyond any whole number of seconds must not reach an integer conversion.
    const QString answer = QStringLiteral(
        "{\"topics\": [{\"timestamp\": \"1e400:00\", \"text\": \"Infinite\"}, "
        "{\"timestamp\": \"99999999999999999999999:00\", \"text\": \"Huge\"}, "
        "{\"timestamp\": \"inf:00\", \"text\": \"Named\"}, {\"timestamp\": \"nan:00\", \"text\": \"NaN\"}]}");
    EXPECT_EQ(ChunkNotesAssembler::render(answer, 60), "## Topics\n- Infinite\n- Huge\n- Named\n- NaN");
    // formatMMSS() reports a time it cannot show by returning no value; mmss() must return text,
    // so it falls back to "00:00", as for NaN below.
    EXPECT_FALSE(ChunkNotesAssembler::formatMMSS(std::numeric_limits<double>::infinity()));
    // Far below zero is shown as the start, never converted out of range.
    EXPECT_EQ(ChunkNotesAssembler::render(QStringLiteral("{\"topics\": [{\"timestamp\": \"-1e40:00\", "
                                                         "\"text\": \"Before\"}]}"),
                                          60),
              "## Topics\n- [00:00] Before");
    EXPECT_EQ(ChunkNotesAssembler::formatMMSS(-1e300), "00:00");
    EXPECT_EQ(ChunkNotesAssembler::mmss(std::numeric_limits<double>::quiet_NaN()), "00:00");
}

} // namespace
