// Cost of taking a sent secret out of an error reply's whole body, as every client's error does, at the largest
// body a client reads (16 MB). The bodies: ordinary prose with the secret echoed now and then, and adversarial ones
// made of nothing but characters where a secret's form may start (its first letter, percent signs, entity starts),
// where every position has to be looked at.

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include "net/HttpExchange.h"
#include "net/ReplyText.h"

namespace {

const qsizetype bodyCharacters = 16 * 1024 * 1024;
const QString token = QStringLiteral("1234~") + QString(64, u'x').replace(10, 5, QStringLiteral("Q+/=%"));

QString repeated(const QString& piece)
{
    QString body;
    body.reserve(bodyCharacters + piece.size());
    while (body.size() < bodyCharacters)
        body += piece;
    body.truncate(bodyCharacters);
    return body;
}

// The secret every character percent-encoded.
QString percentEncoded(const QString& text)
{
    QString encoded;
    for (const char byte : text.toUtf8())
        encoded += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    return encoded;
}

QString bodyOf(int kind)
{
    QString echo;
    switch (kind) {
    case 0:
        echo = QStringLiteral("(withheld)");
        break;
    case 1:
        echo = token;
        break;
    case 2:
        echo = QString(token).replace(u'~', QStringLiteral("%7E"));
        break;
    case 3:
        echo = percentEncoded(token);
        break;
    case 4:
        echo = QString::fromLatin1(token.toUtf8().toBase64());
        break;
    case 5:
        return repeated(QStringLiteral("1"));
    case 6:
        return repeated(QStringLiteral("%31%32"));
    default:
        return repeated(QStringLiteral("&#49;&amp;\\u0031"));
    }
    return repeated(QStringLiteral("The request was rejected because the token is not valid; see the docs. ") +
                    QString(4000, u'a') + QStringLiteral(" bad token ") + echo + QStringLiteral("\n"));
}

void BM_WithoutSecretsOnAWholeBody(benchmark::State& state)
{
    const QString body = bodyOf(int(state.range(0)));
    const QStringList forms = HttpExchange::Secret::bearer(token).forms();
    for (auto _ : state) {
        QString clean = HttpExchange::withoutSecrets(body, forms);
        benchmark::DoNotOptimize(clean);
    }
    state.SetBytesProcessed(state.iterations() * body.size() * qsizetype(sizeof(QChar)));
}
// Prose that 0: does not echo the secret, or echoes it every 4 kB 1: as it is, 2: with its "~" percent-encoded,
// 3: all of it percent-encoded, 4: in base64; nothing but 5: its first letter, 6: percent escapes, 7: entities and
// JSON escapes.
BENCHMARK(BM_WithoutSecretsOnAWholeBody)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

void BM_ReasonOfAWholeBody(benchmark::State& state)
{
    const QString body = bodyOf(2);
    const QStringList forms = HttpExchange::Secret::bearer(token).forms();
    for (auto _ : state) {
        QString reason = ReplyText::reason(body, 200, forms);
        benchmark::DoNotOptimize(reason);
    }
}
BENCHMARK(BM_ReasonOfAWholeBody)->Unit(benchmark::kMillisecond);

} // namespace
