#pragma once

#include "coordinator/LocaleFormatting.h"

// Dates and times in the user's locale and time zone.
class SystemLocaleFormatting : public LocaleFormatting
{
public:
    QString time(const QDateTime& at) const override;
    QString day(const QDateTime& at) const override;
    QString dateTime(const QDateTime& at) const override;
    QString deadline(const QDateTime& at) const override;
};
