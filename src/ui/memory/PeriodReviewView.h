#pragma once

#include <QDialog>

#include "memory/PeriodSummary.h"

class LocaleFormatting;
class QLabel;

// One day or week summary in full, exactly as given: title, text, highlights and what is still open.
class PeriodReviewView : public QDialog
{
    Q_OBJECT

public:
    PeriodReviewView(const PeriodSummary& period, const LocaleFormatting& formatting, QWidget* parent = nullptr);

    // "Week of <start>" for a week, the start date alone for a day.
    static QString title(const PeriodSummary& period, const LocaleFormatting& formatting);

    const PeriodSummary& period() const { return m_period; }
    // Every text shown, top to bottom.
    QStringList texts() const;

private:
    PeriodSummary m_period;
    QList<QLabel*> m_labels;
};
