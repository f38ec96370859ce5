#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <tuple>

#include "models/JsonCodec.h"

// A short-lived fact about the user's present situation; it stops applying at expiresAt.
struct TemporaryContext
{
    QUuid id;
    QString text;
    // Free text; everything the system creates says "explicit_user".
    QString source;
    QDateTime createdAt;
    QDateTime expiresAt;
    std::optional<QString> relatedApplication;
    bool suppressesInterventions = false;
    std::optional<double> confidence;

    // No longer active at the very moment it expires.
    bool isActive(const QDateTime& at) const { return expiresAt > at; }

    bool operator==(const TemporaryContext& other) const;

    static constexpr auto jsonFields()
    {
        return std::make_tuple(Json::field("id", &TemporaryContext::id), Json::field("text", &TemporaryContext::text),
                               Json::field("source", &TemporaryContext::source),
                               Json::field("createdAt", &TemporaryContext::createdAt),
                               Json::field("expiresAt", &TemporaryContext::expiresAt),
                               Json::field("relatedApplication", &TemporaryContext::relatedApplication),
                               Json::field("suppressesInterventions", &TemporaryContext::suppressesInterventions),
                               Json::field("confidence", &TemporaryContext::confidence));
    }
};
