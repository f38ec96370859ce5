/*
 * Checks how ReplyText::reason turns the body of a failed reply into one short line that can be
 * shown to a user, and that a secret echoed in that body does not survive into it. The first test
 * calls it with a body and a length limit and compares the whole result. The second also passes
 * the forms that HttpExchange::secretForms derives from a secret, so it covers the two functions
 * working together. Both walk a table of named cases and need neither a server nor an event loop.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "net/HttpExchange.h"
#include "net/ReplyText.h"
#include "support/QtPrinters.h"

namespace {

TEST(ReplyText, ABodyBecomesOneShortLineOfPlainText)
{
    struct Case
    {
        const char* name;
        QString body;
        QString reason;
    };
    // The title and the heading carry the same words, so this page shows that one line comes out
    // and its CRLFs vanish, not which element supplied it.
    const QString nginx = QStringLiteral("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                                         "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
                                         "</body>\r\n</html>\r\n");
    const Case cases[] = {
        {"an empty body", "", ""},
        {"a plain line stays as it is", "unknown course 7", "unknown course 7"},
        {"an error page gives its first line of text", nginx, "502 Bad Gateway"},
        {"a tag that opens a block ends the line", "bad token [redacted] <h1>down</h1>", "bad token [redacted]"},
        {"inline tags join their text", "<p>The <b>key</b> has <em>expired</em>.</p>", "The key has expired."},
        {"table cells stay apart", "<table><tr><td>Error</td><td>503</td></tr></table>", "Error 503"},
        {"scripts, styles and comments say nothing",
         "<!DOCTYPE html><!-- 9f2c --><style>h1 { color: red }</style><script>var a = 1 < 2;</script><p>Oops</p>",
         "Oops"},
        {"entities are decoded", "<p>&lt;b&gt; &amp; &quot;x&#39; &#x2014; &nbsp;caf&eacute;</p>",
         "<b> & \"x' — caf&eacute;"},
        {"comparisons are no tags", "a < b > c and 3<4", "a < b > c and 3<4"},
        {"self-closing tags break lines too", "first<br/>second<br />third", "first"},
        {"the first line with text wins", "\n   \n  first   words\nsecond", "first words"},
        {"pretty JSON becomes one line", "{\n    \"error\": {\n        \"message\": \"Invalid key\"\n    }\n}",
         "{ \"error\": { \"message\": \"Invalid key\" } }"},
        {"a JSON array too", "[\n  {\"code\": 1}\n]", "[ {\"code\": 1} ]"},
        {"JSON escapes are decoded", R"({"message": "a \u0026 \"b\"\n\ud83d\ude00 \ud83d"})",
         QStringLiteral("{\"message\": \"a & \"b\" \U0001F600 \\ud83d\"}")},
        {"a redacted start is text, not JSON", "[redacted] is not valid\nretry later", "[redacted] is not valid"},
        {"only the start of a long page is read", "<p>" + QString(64 * 1024, ' ') + "late</p>", ""},
        {"exactly the limit is kept whole", QString(200, 'a'), QString(200, 'a')},
        {"past the limit it is cut with an ellipsis", QString(250, 'b'), QString(200, 'b') + QStringLiteral("…")},
        // Characters as the user sees them: a letter with a combining accent is one.
        {"the limit counts characters", QString(199, 'c') + QStringLiteral("e\u0301x"),
         QString(199, 'c') + QStringLiteral("e\u0301…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ellipsis comes on top of the limit: 250 letters give 200 and the ellipsis, 201 in
        // all.
        const QString reason = ReplyText::reason(c.body, 200);
        EXPECT_EQ(reason, c.reason);
        // Stated apart from the expected texts, so that the one-line rule holds for a new row too,
        // even where a JSON \n escape is decoded.
        EXPECT_FALSE(reason.contains(QLatin1Char('\n')));
    }
}

TEST(ReplyText, ASecretIsTakenOutInWhateverEncodingItIsEchoed)
{
    // A Canvas token's shape, with characters that percent-encoding changes and whose base64 differs between its
    // two alphabets and has padding.
    const QString secret = QStringLiteral("1234~~é?+/") + QString(56, u'z');
    // The secret's own ending, used below to show that a part of the secret is not taken for the
    // whole.
    const QString tail = QString(56, u'z');
    const QStringList forms = HttpExchange::secretForms({secret});
    // Base64 works on these bytes, not on the 66 characters: é takes two, which makes 67, and the
    // one byte left over after 22 groups of three gives two padding signs. The groups "4~~" and
    // "é?" encode to "NH5+" and "w6k/", the characters in which the alphabets differ.
    const QByteArray utf8 = secret.toUtf8();
    struct Case
    {
        const char* name;
        QString echo;
    };
    // Layers can stack: in the row encoded twice with entities, "?" becomes %3F, then %253F, then
    // &#X25;253F, and all three must be seen through.
    const Case cases[] = {
        {"only the tilde percent-encoded", QString(secret).replace(u'~', QStringLiteral("%7E"))},
        {"the tilde in lower-case hex", QString(secret).replace(u'~', QStringLiteral("%7e"))},
        {"as a URL's query carries it", QString::fromLatin1(QUrl::toPercentEncoding(secret))},
        {"every byte encoded, hex in mixed case",
         QStringLiteral("%31%32%33%34%7e%7E%C3%a9%3f%2B%2f") +
             QString::fromLatin1(QByteArray(56, 'z').toPercentEncoding("", "z"))},
        {"encoded twice", QString::fromLatin1(QUrl::toPercentEncoding(QUrl::toPercentEncoding(secret)))},
        // A page showing a URL writes its percent signs as entities.
        {"the tilde's percent sign a decimal entity", QString(secret).replace(u'~', QStringLiteral("&#37;7E"))},
        {"the tilde's percent sign a hexadecimal entity", QString(secret).replace(u'~', QStringLiteral("&#x25;7e"))},
        {"the tilde's percent sign a named entity", QString(secret).replace(u'~', QStringLiteral("&percnt;7E"))},
        {"every percent sign of a URL's query an entity",
         QString::fromLatin1(QUrl::toPercentEncoding(secret)).replace(u'%', QStringLiteral("&#37;"))},
        {"encoded twice, every percent sign an entity",
         QString::fromLatin1(QUrl::toPercentEncoding(QUrl::toPercentEncoding(secret)))
             .replace(u'%', QStringLiteral("&#X25;"))},
        {"in base64", QString::fromLatin1(utf8.toBase64())},
        {"in base64 without padding", QString::fromLatin1(utf8.toBase64(QByteArray::OmitTrailingEquals))},
        {"in URL-safe base64", QString::fromLatin1(utf8.toBase64(QByteArray::Base64UrlEncoding))},
        {"in URL-safe base64 without padding",
         QString::fromLatin1(utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))},
        {"in base64, percent-encoded",
         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(utf8.toBase64())))},
        {"in base64 in a JSON string that escapes slashes",
         QString::fromLatin1(utf8.toBase64()).replace(u'/', QStringLiteral("\\/"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: a replacement that matched nothing would leave the plain
        // secret, and the row would pass without testing its encoding.
        ASSERT_NE(c.echo, secret);
        // The secret must go before the text is cut. With every byte encoded, the echo is 67 × 3 =
        // 201 characters, already past the limit of 200, so cutting first would lose the "(400)".
        EXPECT_EQ(ReplyText::reason(QStringLiteral("bad token ") + c.echo + QStringLiteral(" (400)"), 200, forms),
                  QStringLiteral("bad token [redacted] (400)"));
        // Here the closing quote follows the echo directly, so a replacement that took one
        // character too many would show.
        const QString json =
            QStringLiteral(R"({"errors": [{"message": "bad token )") + c.echo + QStringLiteral("\"}]}");
        EXPECT_EQ(ReplyText::reason(json, 200, forms),
                  QStringLiteral(R"({"errors": [{"message": "bad token [redacted]"}]})"));
    }
    // Text that only looks like an escape stays as it is.
    const QString kept = QStringLiteral("100% sure: %7E, %zz, %C3 and ") + tail;
    // At 85 characters the text is below the limit, so any difference would come from decoding or
    // redaction, not from the cut.
    EXPECT_EQ(ReplyText::reason(kept, 200, forms), kept);
    // A blank secret has no form, not even in base64 ("ICAg").
    EXPECT_EQ(
        ReplyText::reason(QStringLiteral("ICAg is kept"), 200, HttpExchange::secretForms({QStringLiteral("   ")})),
        QStringLiteral("ICAg is kept"));
}

} // namespace
