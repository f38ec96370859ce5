/*
 * Feeds replies to StreamingPreview in pieces and checks the text it would show against
 * ActionParser::stripPartialFence run on everything received so far. An unfinished block is hidden
 * while it streams in, and append reports whether the visible text changed.
 */
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "chat/ActionParser.h"
#include "chat/StreamingPreview.h"
#include "support/QtPrinters.h"

namespace {

// The incremental preview must equal the whole-text rule however the reply is split.
TEST(StreamingPreview, MatchesTheWholeTextRuleForEverySplit)
{
    const QStringList replies{
        QStringLiteral("  Plain answer with spaces  "),
        QStringLiteral("Sure.\n\n```daror-actions\n{\"actions\":[{\"type\":\"propose_rule\"}]}\n```"),
        QStringLiteral("Sure.\n```daror-actions\n{\"actions\":["),
        QStringLiteral("Look:\n```json\n{\"a\":1}\n```\nthen ```daror-tools\n{\"tools\":[]"),
        QStringLiteral("```json\n{}\n```json\n{"),
        QStringLiteral("a ``` b ```daror-act"),
        QStringLiteral("x\n```daror-tools\n{}\n``` y ```daror-actions\n{}"),
        QStringLiteral("ünï ```json\n{\"é\": \"\n``` done"),
    };
    // The fixed seed makes the random splits repeat from run to run, so a failure can be
    // reproduced.
    QRandomGenerator rng(7);
    for (const QString& reply : replies) {
        for (int trial = 0; trial < 40; ++trial) {
            StreamingPreview preview;
            qsizetype at = 0;
            while (at < reply.size()) {
                // Trial 0 goes one character at a time; later trials take 1 to 6, since bounded(6)
                // gives 0 to 5. The last piece may be shorter, because mid stops at the end.
                const qsizetype n = trial == 0 ? 1 : 1 + rng.bounded(6);
                preview.append(reply.mid(at, n));
                at += n;
                ASSERT_EQ(preview.preview(), ActionParser::stripPartialFence(preview.text()))
                    << reply.toStdString() << " after " << at;
            }
            EXPECT_EQ(preview.text(), reply);
        }
    }
}

TEST(StreamingPreview, ReportsChangesOnlyWhenThePreviewMoves)
{
    StreamingPreview preview;
    EXPECT_TRUE(preview.append(QStringLiteral("Hi")));
    // The visible text grows by " there", while the newline and the open fence after it are held
    // back.
    EXPECT_TRUE(preview.append(QStringLiteral(" there\n```daror-actions\n")));
    EXPECT_EQ(preview.preview(), QStringLiteral("Hi there"));
    EXPECT_FALSE(preview.append(QStringLiteral("{\"actions\":")));
    // The closing fence completes the block, so the hidden part appears at once and the preview
    // equals the whole text.
    EXPECT_TRUE(preview.append(QStringLiteral("[]}\n```")));
    EXPECT_EQ(preview.preview(), preview.text());
}

} // namespace
