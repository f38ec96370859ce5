/*
 * Converts notes requests to and from their JSON form. Writing is done by hand in the two toJson()
 * methods, with the request nesting the object of each part in order. Reading goes through
 * Json::decode for scalars and parts, while NotesRequest::fromJson() checks the outer object, the
 * parts array and the schema itself. The enum tables at the top hold the strings for the kind and
 * type values.
 */
#include "meetings/NotesRequest.h"

#include <QJsonArray>

#include "models/JsonCodec.h"

// Has to be declared before the first use of the enum with Json in this file, because a template
// may not be specialised after it has been instantiated.
template <> struct Json::EnumTraits<NotesRequest::Kind>
{
    static constexpr std::array cases{
        std::pair{NotesRequest::Kind::chunk, "chunk"},
        std::pair{NotesRequest::Kind::merge, "merge"},
    };
};

template <> struct Json::EnumTraits<NotesRequest::Part::PartType>
{
    static constexpr std::array cases{
        std::pair{NotesRequest::Part::PartType::text, "text"},
        std::pair{NotesRequest::Part::PartType::image, "image"},
        std::pair{NotesRequest::Part::PartType::audio, "audio"},
    };
};

namespace {

constexpr auto partFields()
{
    using P = NotesRequest::Part;
    return std::make_tuple(Json::field("type", &P::type), Json::field("text", &P::text), Json::field("data", &P::data),
                           Json::field("mimeType", &P::mimeType));
}

// Gives the decoder a type with jsonFields() while Part's public interface stays free of it. It
// adds no data members, so the cast back to Part in fromJson() loses nothing.
struct PartRecord : NotesRequest::Part
{
    static constexpr auto jsonFields() { return partFields(); }
};

} // namespace

NotesRequest::Part NotesRequest::Part::makeText(QString text)
{
    Part p;
    p.type = PartType::text;
    p.text = std::move(text);
    return p;
}

// Leaves mimeType unset, so toJson() writes no such key for an image.
NotesRequest::Part NotesRequest::Part::image(const QByteArray& jpeg)
{
    Part p;
    p.type = PartType::image;
    p.data = QString::fromLatin1(jpeg.toBase64());
    return p;
}

NotesRequest::Part NotesRequest::Part::audio(const QByteArray& m4a)
{
    Part p;
    p.type = PartType::audio;
    p.data = QString::fromLatin1(m4a.toBase64());
    p.mimeType = QStringLiteral("audio/m4a");
    return p;
}

QJsonObject NotesRequest::Part::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("type"), Json::enumName(type));
    // An unset optional leaves its key out instead of writing null; a set but empty string is
    // still written.
    if (text)
        o.insert(QLatin1String("text"), *text);
    if (data)
        o.insert(QLatin1String("data"), *data);
    if (mimeType)
        o.insert(QLatin1String("mimeType"), *mimeType);
    return o;
}

NotesRequest::Part NotesRequest::Part::fromJson(const QJsonValue& value)
{
    return static_cast<Part>(Json::decode<PartRecord>(value));
}

QJsonObject NotesRequest::toJson() const
{
    QJsonArray encodedParts;
    for (const Part& p : parts)
        encodedParts.append(p.toJson());
    return QJsonObject{
        {"kind", Json::enumName(kind)},
        {"audioMinutes", audioMinutes},
        {"systemPrompt", systemPrompt},
        {"parts", encodedParts},
        {"responseSchema", JSONValue::object(responseSchema).toJson()},
    };
}

NotesRequest NotesRequest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    const QJsonObject o = value.toObject();
    // Tells an absent key from an explicit null: the first throws here with the key's name, the
    // second is returned and left to the decoder of that member.
    auto member = [&](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
        return v;
    };
    NotesRequest r;
    r.kind = Json::decode<Kind>(member("kind"));
    r.audioMinutes = Json::decode<double>(member("audioMinutes"));
    r.systemPrompt = Json::decode<QString>(member("systemPrompt"));
    const QJsonValue partsValue = member("parts");
    if (!partsValue.isArray())
        Json::typeMismatch("an array", partsValue);
    for (const QJsonValue& p : partsValue.toArray())
        r.parts.append(Part::fromJson(p));
    // JSONValue can hold other JSON types too, so the object check comes before objectValue() is
    // called.
    const JSONValue schema = JSONValue::fromJson(member("responseSchema"));
    if (!schema.isObject())
        throw DecodingError(QStringLiteral("key \"responseSchema\": expected an object"));
    r.responseSchema = schema.objectValue();
    return r;
}
