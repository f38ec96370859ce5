#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "models/JSONValue.h"

// The body of every request to the notes service.
struct NotesRequest
{
    enum class Kind
    {
        chunk,
        merge
    };

    struct Part
    {
        enum class PartType
        {
            text,
            image,
            audio
        };

        PartType type = PartType::text;
        std::optional<QString> text;
        // Base64 of the part's bytes (JPEG or M4A).
        std::optional<QString> data;
        // Audio parts only: "audio/m4a".
        std::optional<QString> mimeType;

        static Part makeText(QString text);
        static Part image(const QByteArray& jpeg);
        static Part audio(const QByteArray& m4a);

        QJsonObject toJson() const;
        static Part fromJson(const QJsonValue& value);

        friend bool operator==(const Part&, const Part&) = default;
    };

    Kind kind = Kind::chunk;
    // (chunk end - chunk start) / 60 for a chunk, 0 for a merge.
    double audioMinutes = 0;
    QString systemPrompt;
    QList<Part> parts;
    JSONValue::Object responseSchema;

    QJsonObject toJson() const;
    // Throws DecodingError.
    static NotesRequest fromJson(const QJsonValue& value);

    friend bool operator==(const NotesRequest&, const NotesRequest&) = default;
};
