#pragma once

#include <QString>

#include <stdexcept>

// A failure of the calendar back end (a folder that cannot be read, an item that cannot be written);
// what() is the readable description.
class CalendarError : public std::runtime_error
{
public:
    explicit CalendarError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
