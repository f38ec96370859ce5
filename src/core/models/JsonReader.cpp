/*
 * Parses JSON text by recursive descent over one byte position that the parsing functions share.
 * parse() sets up a Parser for a single document; document() calls parseValue(), which picks a
 * function from the next byte, and objects and arrays call back into it for their contents.
 * Failure travels up as an empty optional while the first message and its offset stay in m_error.
 * Number literals go through exact integer arithmetic first and become doubles only when that
 * finds no fit.
 */
#include "models/JsonReader.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <limits>

namespace JsonReader {

namespace {

// Deep enough for every stored record; shallow enough that a hostile file cannot exhaust the stack.
constexpr int maxDepth = 512;

// Good for one document() call: neither the position nor the error is reset afterwards.
class Parser
{
public:
    explicit Parser(const QByteArray& text) : m_text(text) {}

    std::optional<QJsonValue> document()
    {
        // A byte-order mark, as an editor may leave at the start of a file that was edited by hand.
        if (m_text.startsWith("\xEF\xBB\xBF"))
            m_pos = 3;
        skipSpace();
        std::optional<QJsonValue> value = parseValue(0);
        if (!value)
            return std::nullopt;
        skipSpace();
        // One value must fill the text, so "1 2" fails here at offset 2. Offsets count bytes from
        // the start of the text, a byte-order mark included.
        if (m_pos != m_text.size())
            return fail("garbage after the document");
        return value;
    }

    const QString& error() const { return m_error; }

private:
    // Reports the current m_pos, so callers place it on the offending byte before calling. The
    // first message wins. The return value converts to an empty optional of whatever type the
    // caller returns.
    std::nullopt_t fail(const char* what)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1 at offset %2").arg(QLatin1String(what)).arg(m_pos);
        return std::nullopt;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Gives '\0' at the end, which matches no JSON token, so callers can compare without a bounds
    // check. A real NUL byte looks the same; where the difference matters, atEnd() decides.
    char peek() const { return atEnd() ? '\0' : m_text.at(m_pos); }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_pos;
    }

    bool consumeWord(const char* word)
    {
        const qsizetype length = qsizetype(qstrlen(word));
        // mid() stops at the end of the text, so a cut-off word such as "tru" just compares
        // unequal and leaves the position alone. For "truex" the word is consumed and the caller
        // then rejects the "x".
        if (m_text.mid(m_pos, length) != word)
            return false;
        m_pos += length;
        return true;
    }

    // Expects leading space to be skipped already. depth is the number of objects and arrays
    // around this value; each container passes its own depth on to its contents, which bounds the
    // recursion.
    std::optional<QJsonValue> parseValue(int depth)
    {
        if (depth > maxDepth)
            return fail("nesting too deep");
        switch (peek()) {
        case '{':
            return parseObject(depth + 1);
        case '[':
            return parseArray(depth + 1);
        case '"': {
            std::optional<QString> s = parseString();
            if (!s)
                return std::nullopt;
            return QJsonValue(*s);
        }
        case 't':
            if (consumeWord("true"))
                return QJsonValue(true);
            break;
        case 'f':
            if (consumeWord("false"))
                return QJsonValue(false);
            break;
        case 'n':
            if (consumeWord("null"))
                return QJsonValue(QJsonValue::Null);
            break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return parseNumber();
            break;
        }
        // Reached with the position still on the first byte of the value, since a failed word
        // match does not move it.
        return fail(atEnd() ? "unexpected end" : "illegal value");
    }

    std::optional<QJsonValue> parseObject(int depth)
    {
        ++m_pos; // {
        QJsonObject object;
        skipSpace();
        if (peek() == '}') {
            ++m_pos;
            return QJsonValue(object);
        }
        for (;;) {
            skipSpace();
            // Also what rejects a trailing comma: after the ',' in {"a":1,} the loop comes back
            // here and finds '}' instead of a quote.
            if (peek() != '"')
                return fail("expected a key");
            std::optional<QString> key = parseString();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (peek() != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            std::optional<QJsonValue> value = parseValue(depth);
            if (!value)
                return std::nullopt;
            // A repeated key replaces the earlier value, so {"a":1,"a":2} gives 2.
            object.insert(*key, *value);
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return QJsonValue(object);
            }
            return fail("expected ',' or '}'");
        }
    }

    std::optional<QJsonValue> parseArray(int depth)
    {
        ++m_pos; // [
        QJsonArray array;
        skipSpace();
        if (peek() == ']') {
            ++m_pos;
            return QJsonValue(array);
        }
        for (;;) {
            skipSpace();
            // After a comma a value is required, so [1,] fails here as an illegal value; only the
            // check before the loop accepts an empty array.
            std::optional<QJsonValue> value = parseValue(depth);
            if (!value)
                return std::nullopt;
            array.append(*value);
            skipSpace();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return QJsonValue(array);
            }
            return fail("expected ',' or ']'");
        }
    }

    std::optional<int> hexQuad()
    {
        if (m_pos + 4 > m_text.size())
            return std::nullopt;
        bool ok = false;
        const QByteArray digits = m_text.mid(m_pos, 4);
        // toInt() in base 16 would also take a sign or a "0x" prefix, so each of the four bytes
        // must be a hex digit first.
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
        const int code = digits.toInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        m_pos += 4;
        return code;
    }

    // Copies unescaped stretches in one go: runStart marks where the pending run begins, and it is
    // flushed at each backslash and at the closing quote.
    std::optional<QString> parseString()
    {
        ++m_pos; // opening quote
        QString out;
        qsizetype runStart = m_pos;
        // Whether the pending run is plain ASCII, which needs neither decoding checks nor a round trip.
        bool asciiRun = true;
        // Appends the bytes from runStart up to m_pos, so it must run before m_pos steps over the
        // quote or backslash that ends the run. False means invalid UTF-8.
        const auto flushRun = [&]() -> bool {
            if (m_pos == runStart)
                return true;
            const QByteArrayView raw(m_text.constData() + runStart, m_pos - runStart);
            if (asciiRun) {
                out += QLatin1StringView(raw.data(), raw.size());
                return true;
            }
            const QString decoded = QString::fromUtf8(raw);
            // Invalid UTF-8 decodes to replacement characters; a round trip tells it apart from a real one.
            if (QByteArrayView(decoded.toUtf8()) != raw)
                return false;
            out += decoded;
            return true;
        };
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                if (!flushRun())
                    return fail("invalid UTF-8 in a string");
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                asciiRun = asciiRun && c < 0x80;
                ++m_pos;
                continue;
            }
            if (!flushRun())
                return fail("invalid UTF-8 in a string");
            ++m_pos; // backslash
            const char e = peek();
            // At the end of the text this steps one past it; the default branch below steps back,
            // so the error offset names the byte after the backslash.
            ++m_pos;
            switch (e) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                const std::optional<int> unit = hexQuad();
                if (!unit)
                    return fail("bad \\u escape");
                out += QChar(char16_t(*unit));
                break;
            }
            default:
                --m_pos;
                return fail("bad escape");
            }
            // The next run starts after the escape, otherwise its raw bytes would be copied as
            // well.
            runStart = m_pos;
            asciiRun = true;
        }
    }

    std::optional<QJsonValue> parseNumber()
    {
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        // A leading zero stands alone: for "012" the literal ends after the 0, and the caller
        // rejects the "1" that follows.
        if (peek() == '0') {
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        } else {
            return fail("illegal number");
        }
        if (peek() == '.') {
            ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("illegal number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!(peek() >= '0' && peek() <= '9'))
                return fail("illegal number");
            while (peek() >= '0' && peek() <= '9')
                ++m_pos;
        }
        const QByteArray literal = m_text.mid(start, m_pos - start);
        if (const std::optional<qint64> n = exactInteger(literal))
            return QJsonValue(*n);
        bool ok = false;
        const double d = literal.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            // Points the error at the start of the literal instead of its end; 1e400 is such a
            // case.
            m_pos = start;
            return fail("number out of range");
        }
        return QJsonValue(d);
    }

    // The integer a well-formed number literal denotes, when it denotes one that fits 64 bits: "12", "1.20e1"
    // and "1200e-2" all give 12 exactly, where a double would round 2^53 + 1 or 2^63 - 1.
    static std::optional<qint64> exactInteger(const QByteArray& literal)
    {
        const bool negative = literal.startsWith('-');
        qsizetype i = negative ? 1 : 0;
        QByteArray digits;
        qsizetype fractionDigits = 0;
        bool inFraction = false;
        // Gathers the digits without the point and counts those behind it: "1.20e1" gives digits
        // 120 and two fraction digits, so with exponent 1 the shift is 1 - 2 = -1.
        for (; i < literal.size() && literal[i] != 'e' && literal[i] != 'E'; ++i) {
            if (literal[i] == '.') {
                inFraction = true;
                continue;
            }
            digits += literal[i];
            fractionDigits += inFraction ? 1 : 0;
        }
        qint64 exponent = 0;
        if (i < literal.size()) {
            bool ok = false;
            exponent = literal.mid(i + 1).toLongLong(&ok);
            if (!ok)
                return std::nullopt; // an exponent beyond 64 bits is no integer of 64 bits either
        }
        // value = digits * 10^shift
        qint64 shift = exponent - fractionDigits;
        // A negative shift removes trailing digits, which must all be zero: 120 with shift -1
        // leaves 12, while "0.5" would drop its 5 and is no integer. Dropping every digit, as in
        // "0e-5", leaves zero.
        if (shift < 0) {
            const qsizetype dropped = qsizetype(std::min<qint64>(-shift, digits.size()));
            for (qsizetype k = digits.size() - dropped; k < digits.size(); ++k)
                if (digits[k] != '0')
                    return std::nullopt; // a true fraction
            digits.chop(dropped);
            shift = 0;
        }
        // Largest magnitude allowed: the negative side reaches 2^63, one further than the positive
        // side.
        const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
        quint64 value = 0;
        const auto times10Plus = [&](unsigned digit) {
            // Tests before multiplying, so nothing wraps. With value 922337203685477580 and the
            // positive limit, digit 7 still fits and digit 8 is refused.
            if (value > (limit - digit) / 10)
                return false;
            value = value * 10 + digit;
            return true;
        };
        for (char c : digits)
            if (!times10Plus(unsigned(c - '0')))
                return std::nullopt;
        // Stopping at zero keeps "0e999999999" from looping a billion times; any other value
        // passes the limit within 19 steps.
        for (qint64 k = 0; k < shift && value != 0; ++k)
            if (!times10Plus(0))
                return std::nullopt;
        // 2^63 has no positive qint64 to negate, so the minimum is returned directly.
        if (negative)
            return value == (quint64(1) << 63) ? std::numeric_limits<qint64>::min() : -qint64(value);
        return qint64(value);
    }

    // A reference, so the text must outlive the parser.
    const QByteArray& m_text;
    qsizetype m_pos = 0;
    QString m_error;
};

} // namespace

std::optional<QJsonValue> parse(const QByteArray& text, QString* error)
{
    Parser parser(text);
    std::optional<QJsonValue> value = parser.document();
    // A success clears whatever the caller's string held before.
    if (error)
        *error = value ? QString() : parser.error();
    return value;
}

} // namespace JsonReader
