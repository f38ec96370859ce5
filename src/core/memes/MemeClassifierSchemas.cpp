/*
 * Builds the JSON schema for a classifier reply, with its emotion list generated from the enum so
 * that a new emotion reaches the schema without an edit here.
 */
#include "memes/MemeClassifierSchemas.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include "memes/MemeEmotion.h"

namespace MemeClassifierSchemas {

// Built once on first use; later calls return a reference to the same static text.
const QString& emotionEnum()
{
    static const QString text = [] {
        QStringList quoted;
        for (MemeEmotion emotion : MemeEmotions::allCases())
            quoted.append(QLatin1Char('"') + MemeEmotions::rawValue(emotion) + QLatin1Char('"'));
        // "none" is no MemeEmotion, so it is added by hand; parseReaction turns it into no
        // reaction.
        quoted.append(QStringLiteral("\"none\""));
        return quoted.join(QLatin1Char(','));
    }();
    return text;
}

const JSONValue::Object& reaction()
{
    static const JSONValue::Object object =
        schema(QStringLiteral("{\"type\":\"object\",\"additionalProperties\":false,\"properties\":{"
                              "\"emotion\":{\"type\":\"string\",\"enum\":[") +
               emotionEnum() +
               QStringLiteral("]},\"confidence\":{\"type\":\"number\"},\"reason\":{\"type\":\"string\"}},"
                              "\"required\":[\"emotion\",\"confidence\"]}"));
    return object;
}

JSONValue::Object schema(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A syntax error, a top-level array and a DecodingError from the conversion all end in the
    // bare fallback below.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        try {
            return JSONValue::fromJson(doc.object()).objectValue();
        } catch (const DecodingError&) {
        }
    }
    return JSONValue::Object{{QStringLiteral("type"), JSONValue::string(QStringLiteral("object"))}};
}

} // namespace MemeClassifierSchemas
