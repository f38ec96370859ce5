/*
 * Shows one period summary in two stages. The constructor lays out the texts of its own copy of
 * the period, plus hidden or empty places for what comes later. The first show event starts a
 * coroutine that asks the coordinator to expand the period by its id. Its answer reaches
 * showExpansion, which either reveals the "not found" line or fills in the days and the
 * observation list. Labels are collected in m_labels as they are made, and texts() reads them back
 * in that order.
 */
#include "memory/PeriodDetailView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "blocks/RozudUruzoDozaru.h"
#include "coordinator/AppCoordinator.h"
#include "meetings/NotesTextStyles.h"
#include "memory/MemoryFormats.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryRows.h"

PeriodDetailView::PeriodDetailView(AppCoordinator& coordinator, const PeriodSummary& period, QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator), m_period(period)
{
    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    setWindowTitle(heading(period, formatting));
    setMinimumSize(520, 480);
    resize(560, 560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(6);

    QFont bold = font();
    bold.setPointSizeF(bold.pointSizeF() * 0.95);
    bold.setBold(true);
    const QFont caption = NotesTextStyles::caption(font());

    auto* top = new QHBoxLayout;
    auto* title = new QLabel(heading(period, formatting), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(NotesTextStyles::headline(font()));
    // The title is made without addLabel because it sits in the top row beside the close button,
    // so it has to be entered in m_labels by hand to show up in texts().
    m_labels.append(title);
    top->addWidget(title, 1, Qt::AlignTop);
    m_close = new RozudUruzoDozaru(this);
    top->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(top);

    addLabel(column, period.summary, NotesTextStyles::callout(font()));
    // A list without entries adds nothing, not even its name, so no heading stands alone.
    const auto addList = [&](const QString& name, const QStringList& entries) {
        if (entries.isEmpty())
            return;
        addLabel(column, name, bold);
        for (const QString& entry : entries)
            addLabel(column, QStringLiteral("• ") + entry, caption);
    };
    addList(QStringLiteral("Highlights"), period.chronologicalHighlights);
    addList(QStringLiteral("Unresolved"), period.unresolvedIntent);

    m_busy = new QProgressBar(this);
    // An equal minimum and maximum of 0 makes QProgressBar show a busy animation instead of a
    // percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(120);
    column->addWidget(m_busy, 0, Qt::AlignHCenter);
    m_missing = new QLabel(QStringLiteral("Period not found."), this);
    NotesTextStyles::makeSecondary(m_missing);
    m_missing->hide();
    column->addWidget(m_missing);

    // Left empty here to hold the place above the observations: showExpansion adds the day labels
    // to this layout, so they land in the right spot although they are created last.
    m_days = new QVBoxLayout;
    m_days->setSpacing(4);
    column->addLayout(m_days);
    m_observationsHeading = new QLabel(this);
    m_observationsHeading->setFont(bold);
    m_observationsHeading->hide();
    column->addWidget(m_observationsHeading);
    m_observations = new MemoryListView(this);
    m_observations->hide();
    column->addWidget(m_observations, 1);
}

// Any type other than week is called "Day". A week from 3 to 9 March reads "Week: <3 March> → <9
// March>", with both dates in the format that MemoryFormats gives them.
QString PeriodDetailView::heading(const PeriodSummary& period, const LocaleFormatting& formatting)
{
    const QString kind = period.periodType == PeriodType::week ? QStringLiteral("Week") : QStringLiteral("Day");
    return kind + QStringLiteral(": ") + MemoryFormats::date(formatting, period.startDate) + QStringLiteral(" → ") +
           MemoryFormats::date(formatting, period.endDate);
}

QLabel* PeriodDetailView::addLabel(QVBoxLayout* layout, const QString& text, const QFont& font, bool secondary)
{
    auto* label = new QLabel(text, this);
    // The text comes from the summary, so it is shown literally; with QLabel's automatic
    // detection, text that looks like HTML would be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    if (secondary)
        NotesTextStyles::makeSecondary(label);
    layout->addWidget(label);
    m_labels.append(label);
    return label;
}

QStringList PeriodDetailView::texts() const
{
    QStringList out;
    for (const QLabel* label : m_labels)
        out.append(label->text());
    // isHidden tells whether the heading itself was hidden, whereas isVisible would also be false
    // while the whole dialog is not on screen. Before the expansion succeeds, the heading is left
    // out.
    if (!m_observationsHeading->isHidden())
        out.append(m_observationsHeading->text());
    return out;
}

void PeriodDetailView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can get more than one show event, for instance when it is hidden and shown again.
    // The flag keeps a second expansion from adding the day labels twice.
    if (m_expansionStarted)
        return;
    m_expansionStarted = true;
    expand();
}

void PeriodDetailView::expand()
{
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
    // its parameters in its own frame while captures would die with the temporary lambda at the
    // end of this statement. The coordinator is a plain pointer and has to outlive the task; the
    // sheet may be deleted during the wait, which QPointer turns into null.
    [](AppCoordinator* coordinator, QUuid id, QPointer<PeriodDetailView> sheet) -> QCoro::Task<void> {
        const std::optional<ExpandedPeriod> expanded = co_await coordinator->expandPeriod(id);
        // Closed meanwhile: the answer goes nowhere.
        if (sheet)
            sheet->showExpansion(expanded);
    }(&m_coordinator, m_period.id, QPointer<PeriodDetailView>(this));
}

void PeriodDetailView::showExpansion(const std::optional<ExpandedPeriod>& expanded)
{
    // Set for a missing period too: isExpansionDone tells that the answer came, expanded() whether
    // it held anything.
    m_expansionDone = true;
    m_expanded = expanded;
    m_busy->hide();
    if (!expanded) {
        m_missing->show();
        return;
    }
    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    // Without daily summaries the heading is left out as well, and the layout stays empty.
    if (!expanded->dailySummaries.isEmpty()) {
        QFont bold = font();
        bold.setPointSizeF(bold.pointSizeF() * 0.95);
        bold.setBold(true);
        addLabel(m_days, QStringLiteral("Days in this week"), bold);
        QFont dayFont = font();
        dayFont.setBold(true);
        for (const PeriodSummary& day : expanded->dailySummaries) {
            addLabel(m_days, MemoryFormats::date(formatting, day.startDate), dayFont);
            addLabel(m_days, day.summary, NotesTextStyles::caption(font()), true);
        }
    }
    // The heading appears even for an empty list, where its count is that of no observations and a
    // single text row explains the gap.
    m_observationsHeading->setText(QStringLiteral("Raw observations (") +
                                   MemoryFormats::integer(expanded->observations.size()) +
                                   QStringLiteral(") — always kept"));
    m_observationsHeading->show();

    QList<MemoryRowNode> rows;
    if (expanded->observations.isEmpty())
        rows.append(MemoryRows::emptyText(QStringLiteral("No observations linked to this period.")));
    for (const DatedObservation& observation : expanded->observations) {
        MemoryRow row;
        row.key = MemoryRows::idKey(observation.id);
        row.title = observation.summary;
        row.titleStyle = MemoryRow::TextStyle::callout;
        row.lines = {{MemoryFormats::dateTime(formatting, observation.occurredAt) + MemoryFormats::separator() +
                          displayName(observation.source),
                      MemoryRowLine::Style::caption2}};
        rows.append({row, {}});
    }
    // The rows are set before the list is shown, so it appears already filled.
    m_observations->setRows(rows);
    m_observations->show();
}
