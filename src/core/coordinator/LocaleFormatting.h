#pragma once

#include <QDateTime>
#include <QString>

// The user-facing date and time texts of prompts, notes and diagnostics. The app formats in the user's locale
// (SystemLocaleFormatting); tests use a fixed format so texts can be compared exactly.
class LocaleFormatting
{
public:
    virtual ~LocaleFormatting() = default;

    // Short time style, no date.
    virtual QString time(const QDateTime& at) const = 0;
    // Medium date style, no time.
    virtual QString day(const QDateTime& at) const = 0;
    // An abbreviated date with a short time.
    virtual QString dateTime(const QDateTime& at) const = 0;
    // A deadline's due time in a check-in: the long date without the weekday, month abbreviated, and the time.
    virtual QString deadline(const QDateTime& at) const = 0;
};
