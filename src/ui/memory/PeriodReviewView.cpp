/*
 * Shows one period summary as a scrollable page of plain text labels. The constructor builds the
 * whole page from the period it is given and asks nothing further of the application, so the
 * content is fixed once the dialog exists. Each label is recorded in m_labels as it is added,
 * which lets texts() return them from top to bottom.
 */
#include "memory/PeriodReviewView.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "meetings/NotesTextStyles.h"
#include "memory/MemoryFormats.h"

PeriodReviewView::PeriodReviewView(const PeriodSummary& period, const LocaleFormatting& formatting, QWidget* parent)
    : QDialog(parent), m_period(period)
{
    setWindowTitle(title(period, formatting));
    setMinimumSize(440, 320);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The page takes the width of the viewport, so the labels wrap to it; with the horizontal
    // scroll bar switched off, wider text could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    // Adding to the layout and to m_labels in one place keeps the order of texts() equal to the
    // order on screen.
    auto add = [&](const QString& text, const QFont& font) {
        auto* label = new QLabel(text, page);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(font);
        column->addWidget(label);
        m_labels.append(label);
        return label;
    };
    QFont bold = font();
    bold.setPointSizeF(bold.pointSizeF() * 0.95);
    bold.setBold(true);
    add(title(period, formatting), NotesTextStyles::headline(font()));
    add(period.summary, NotesTextStyles::callout(font()));
    const auto addList = [&](const QString& heading, const QStringList& entries) {
        if (entries.isEmpty())
            return;
        add(heading, bold);
        for (const QString& entry : entries)
            add(QStringLiteral("• ") + entry, NotesTextStyles::caption(font()));
    };
    addList(QStringLiteral("Highlights"), period.chronologicalHighlights);
    addList(QStringLiteral("Still open"), period.unresolvedIntent);
    // Takes up the spare height, so a short summary stays at the top instead of being spread over
    // the page.
    column->addStretch(1);
    scroll->setWidget(page);
    outer->addWidget(scroll);
}

QString PeriodReviewView::title(const PeriodSummary& period, const LocaleFormatting& formatting)
{
    const QString start = MemoryFormats::date(formatting, period.startDate);
    // Only the start date is used: a week starting on 3 March reads "Week of <3 March>", and any
    // other type gives the date alone.
    return period.periodType == PeriodType::week ? QStringLiteral("Week of ") + start : start;
}

QStringList PeriodReviewView::texts() const
{
    QStringList out;
    for (const QLabel* label : m_labels)
        out.append(label->text());
    return out;
}
