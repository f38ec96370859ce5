#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One reminder (to-do) as exchanged with the calendar back end; never stored.
struct ReminderDTO
{
    QString id;
    QString title;
    std::optional<QDateTime> dueDate;
    std::optional<QString> listName;
    std::optional<QString> notes;
    bool isCompleted = false;

    friend bool operator==(const ReminderDTO&, const ReminderDTO&) = default;
};
