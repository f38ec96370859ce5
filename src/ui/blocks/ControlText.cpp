/*
 * Turns literal text into Qt's mnemonic form by doubling ampersands, and works out what such a
 * form displays.
 */
#include "blocks/ControlText.h"

namespace ControlText {

QString literal(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString shown(const QString& mnemonicText)
{
    QString out;
    out.reserve(mnemonicText.size());
    for (qsizetype i = 0; i < mnemonicText.size(); ++i) {
        if (mnemonicText.at(i) == QLatin1Char('&')) {
            // The character after an ampersand is taken unexamined, so "&&&S" gives "&S"; an
            // ampersand at the very end adds nothing.
            ++i;
            if (i == mnemonicText.size())
                break;
        }
        out.append(mnemonicText.at(i));
    }
    return out;
}

} // namespace ControlText
