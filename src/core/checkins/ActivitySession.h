#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// One stretch of time with one application in front.
struct ActivitySession
{
    QUuid id;
    // The display name when the session opened; later polls do not change it.
    QString applicationName;
    // The key that keeps a session open.
    QString bundleIdentifier;
    // Sessions the tracker opens never carry one.
    std::optional<QString> windowTitle;
    QDateTime startedAt;
    // Absent while the session is open.
    std::optional<QDateTime> endedAt;
    // From startedAt to the latest poll (or to endedAt).
    double durationSeconds = 0;
    // Whether the user was active at the latest poll; false once closed.
    bool isActive = false;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(
            Json::field("id", &ActivitySession::id), Json::field("applicationName", &ActivitySession::applicationName),
            Json::field("bundleIdentifier", &ActivitySession::bundleIdentifier),
            Json::field("windowTitle", &ActivitySession::windowTitle),
            Json::field("startedAt", &ActivitySession::startedAt), Json::field("endedAt", &ActivitySession::endedAt),
            Json::field("durationSeconds", &ActivitySession::durationSeconds),
            Json::field("isActive", &ActivitySession::isActive));
    }

    friend bool operator==(const ActivitySession&, const ActivitySession&) = default;
};
