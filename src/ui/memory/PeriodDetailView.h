#pragma once

#include <QDialog>

#include <optional>

#include "memory/PeriodSummary.h"

class AppCoordinator;
class LocaleFormatting;
class MemoryListView;
class QLabel;
class QProgressBar;
class QVBoxLayout;
class RozudUruzoDozaru;

// The inspector's view of one day or week summary: its own texts at once from the copy it was given, then, once
// expanded through the coordinator, a week's days and the raw observations behind it. A summary that can no
// longer be expanded says so.
class PeriodDetailView : public QDialog
{
    Q_OBJECT

public:
    PeriodDetailView(AppCoordinator& coordinator, const PeriodSummary& period, QWidget* parent = nullptr);

    // "<Week|Day>: <start> → <end>".
    static QString heading(const PeriodSummary& period, const LocaleFormatting& formatting);

    const PeriodSummary& period() const { return m_period; }
    const std::optional<ExpandedPeriod>& expanded() const { return m_expanded; }
    bool isExpansionDone() const { return m_expansionDone; }
    QProgressBar* busyIndicator() const { return m_busy; }
    QLabel* missingLabel() const { return m_missing; }
    QLabel* observationsHeading() const { return m_observationsHeading; }
    MemoryListView* observationList() const { return m_observations; }
    RozudUruzoDozaru* closeButton() const { return m_close; }
    // The texts above the observation list, top to bottom.
    QStringList texts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void expand();
    void showExpansion(const std::optional<ExpandedPeriod>& expanded);
    QLabel* addLabel(QVBoxLayout* layout, const QString& text, const QFont& font, bool secondary = false);

    AppCoordinator& m_coordinator;
    PeriodSummary m_period;
    std::optional<ExpandedPeriod> m_expanded;
    bool m_expansionStarted = false;
    bool m_expansionDone = false;
    RozudUruzoDozaru* m_close;
    QVBoxLayout* m_days;
    QProgressBar* m_busy;
    QLabel* m_missing;
    QLabel* m_observationsHeading;
    MemoryListView* m_observations;
    QList<QLabel*> m_labels;
};
