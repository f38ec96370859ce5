/*
 * Shows one reference section and lets the user forget its items one at a time. The first show
 * event schedules load, which reads the section by its path and passes the result to showSection;
 * that method switches between the content and the "not found" line. A click on an item's button
 * goes to forget, which awaits the deletion and then calls load again, so the list is rebuilt from
 * what the coordinator returns and not edited in place.
 */
#include "memory/ReferenceSectionReviewView.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "coordinator/AppCoordinator.h"
#include "meetings/NotesTextStyles.h"
#include "memory/MemoryFormats.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryRows.h"

ReferenceSectionReviewView::ReferenceSectionReviewView(AppCoordinator& coordinator, QString path, QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator), m_path(std::move(path))
{
    setWindowTitle(MemoryRows::sectionWindowTitle(m_coordinator.state(), m_path));
    setMinimumSize(480, 360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setMaximumWidth(120);
    column->addWidget(m_busy, 0, Qt::AlignCenter);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(NotesTextStyles::headline(font()));
    column->addWidget(m_title);
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_summary->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_summary);
    column->addWidget(m_summary);
    m_missing = new QLabel(QStringLiteral("Section not found."), this);
    NotesTextStyles::makeSecondary(m_missing);
    column->addWidget(m_missing);
    m_list = new MemoryListView(this);
    column->addWidget(m_list, 1);
    // The list reports a click with the row's index and the action number stored in its button, so
    // other numbers are ignored here.
    connect(m_list, &MemoryListView::buttonClicked, this, [this](const QModelIndex& index, int action) {
        if (action == forgetAction)
            forget(index);
    });
    // Until the first answer only the busy indicator is visible; showSection decides which of
    // these widgets appear.
    m_title->hide();
    m_summary->hide();
    m_missing->hide();
    m_list->hide();
}

void ReferenceSectionReviewView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Later show events keep what is already displayed; a new read then comes only from load.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // Shown first, read right after: the busy indicator stands until the answer is in.
    QTimer::singleShot(0, this, [this] { load(); });
}

void ReferenceSectionReviewView::load()
{
    showSection(m_coordinator.readReferenceSection(m_path));
}

void ReferenceSectionReviewView::showSection(const std::optional<ReferenceSection>& section)
{
    // Stays true from the first answer on, also when the section was not found.
    m_loaded = true;
    m_section = section;
    m_busy->hide();
    // The missing line and the content are exact opposites, and both are set on each call, so a
    // section that disappears between two reads changes the sheet over to "Section not found."
    m_missing->setVisible(!section);
    m_title->setVisible(bool(section));
    m_summary->setVisible(bool(section));
    m_list->setVisible(bool(section));
    if (!section)
        return;
    // With an empty title the window keeps the caption it already has, while the title label below
    // is set to the empty text.
    if (!section->meta.title.isEmpty())
        setWindowTitle(section->meta.title);
    m_title->setText(section->meta.title);
    m_summary->setText(section->meta.summary);

    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    QList<MemoryRowNode> rows;
    if (section->items.isEmpty())
        rows.append(MemoryRows::emptyText(QStringLiteral("Nothing in this section yet.")));
    for (const ReferenceItem& item : section->items)
        rows.append(MemoryRows::referenceItem(
            item, QStringLiteral("updated ") + MemoryFormats::date(formatting, item.updatedAt),
            QStringLiteral("Forget"), forgetAction));
    m_list->setRows(rows);
}

void ReferenceSectionReviewView::forget(const QModelIndex& index)
{
    // No row at this index means there is nothing to delete.
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    if (!row)
        return;
    // The id is copied out before the deletion starts, because the reload that follows gives the
    // list new rows.
    const QUuid id = MemoryRows::idOf(*row);
    // Runs to its end even when the sheet closes first; only the reload needs the sheet.
    [](AppCoordinator* coordinator, QUuid id, QPointer<ReferenceSectionReviewView> sheet) -> QCoro::Task<void> {
        co_await coordinator->deleteReferenceItem(id);
        if (sheet)
            sheet->load();
    }(&m_coordinator, id, QPointer<ReferenceSectionReviewView>(this));
}
