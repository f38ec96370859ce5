#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "meetings/ChunkNote.h"
#include "models/JsonCodec.h"

// One recorded meeting: which window, when, how long, how far processing got, and its notes.
struct MeetingRecord
{
    enum class Status
    {
        // Capture is running; chunk notes are being added.
        recording,
        // Capture has stopped and the notes are being merged.
        processing,
        // Merged notes are present.
        done,
        // The meeting ended without merged notes.
        failed
    };

    QUuid id;
    // Empty when the platform names no application.
    QString appName;
    std::optional<QString> windowTitle;
    QDateTime startedAt;
    // Whole seconds; 0 until the meeting is finished.
    qint64 durationSeconds = 0;
    Status status = Status::recording;
    // In processing order.
    QList<ChunkNote> chunkNotes;
    std::optional<QString> finalNotes;
    // The raw capture target ("zoom" or "youtube"). Kept as text so that any other value survives a load
    // and save unchanged; records older than the field read as "zoom".
    QString captureTarget = QStringLiteral("zoom");

    MeetingRecord() = default;
    MeetingRecord(QUuid id, QString appName, std::optional<QString> windowTitle, QDateTime startedAt,
                  qint64 durationSeconds, Status status, QList<ChunkNote> chunkNotes,
                  std::optional<QString> finalNotes = std::nullopt, QString captureTarget = QStringLiteral("zoom"));

    friend bool operator==(const MeetingRecord&, const MeetingRecord&) = default;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &MeetingRecord::id), Json::field("appName", &MeetingRecord::appName),
                               Json::field("windowTitle", &MeetingRecord::windowTitle),
                               Json::field("startedAt", &MeetingRecord::startedAt),
                               Json::field("durationSeconds", &MeetingRecord::durationSeconds),
                               Json::field("status", &MeetingRecord::status),
                               Json::field("chunkNotes", &MeetingRecord::chunkNotes),
                               Json::field("finalNotes", &MeetingRecord::finalNotes),
                               Json::field("captureTarget", &MeetingRecord::captureTarget, Json::Missing::UseDefault));
    }
};

template <> struct Json::EnumTraits<MeetingRecord::Status>
{
    static constexpr std::array cases{
        std::pair{MeetingRecord::Status::recording, "recording"},
        std::pair{MeetingRecord::Status::processing, "processing"},
        std::pair{MeetingRecord::Status::done, "done"},
        std::pair{MeetingRecord::Status::failed, "failed"},
    };
};
