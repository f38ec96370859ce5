/*
 * Shows one reference section with its path and the source of each item, and lets the user delete
 * items. The first show event queues load, which reads the section by path and hands it to
 * showSection to fill the labels and the list. Deleting runs as a coroutine that waits for the
 * coordinator and then calls load again, so the display follows the stored section. The optional
 * in m_section is empty both before the first read and when the section was not found; m_loaded
 * tells the two apart.
 */
#include "memory/ReferenceSectionView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "blocks/RozudUruzoDozaru.h"
#include "coordinator/AppCoordinator.h"
#include "meetings/NotesTextStyles.h"
#include "memory/MemoryFormats.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryRows.h"

namespace {

// Plain text format keeps section titles, paths and summaries literal, even where they contain
// something that looks like HTML.
QLabel* plainLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

ReferenceSectionView::ReferenceSectionView(AppCoordinator& coordinator, QString path, QWidget* parent)
    : QDialog(parent), m_coordinator(coordinator), m_path(std::move(path))
{
    // A provisional title from the coordinator's current state; showSection replaces it once the
    // section is read and has a title of its own.
    setWindowTitle(MemoryRows::sectionWindowTitle(m_coordinator.state(), m_path));
    setMinimumSize(480, 360);
    resize(560, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addStretch(1);
    m_close = new RozudUruzoDozaru(this);
    top->addWidget(m_close);
    column->addLayout(top);

    m_loading = new QLabel(QStringLiteral("Loading…"), this);
    column->addWidget(m_loading);
    m_missing = new QLabel(QStringLiteral("Section not found."), this);
    NotesTextStyles::makeSecondary(m_missing);
    column->addWidget(m_missing);
    m_title = plainLabel(this);
    m_title->setFont(NotesTextStyles::headline(font()));
    column->addWidget(m_title);
    m_pathLine = plainLabel(this);
    m_pathLine->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_pathLine);
    column->addWidget(m_pathLine);
    m_list = new MemoryListView(this);
    column->addWidget(m_list, 1);
    // With factor 0 this yields the spare height to the list, which has factor 1. While the list
    // is hidden, the spacer takes that height and keeps the labels at the top.
    column->addStretch(0);
    connect(m_list, &MemoryListView::buttonClicked, this, [this](const QModelIndex& index, int action) {
        if (action == deleteAction)
            deleteItem(index);
    });
    // Hidden until showSection knows the answer, so that "Loading…" stands alone at first.
    m_missing->hide();
    m_title->hide();
    m_pathLine->hide();
    m_list->hide();
}

void ReferenceSectionView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show event starts a read; showing the sheet again keeps its present content.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // A zero timer runs load from the event loop, after this show event has been handled, so the
    // read doesn't delay the opening. With `this` as context, the call is dropped if the sheet is
    // deleted first.
    QTimer::singleShot(0, this, [this] { load(); });
}

void ReferenceSectionView::load()
{
    showSection(m_coordinator.readReferenceSection(m_path));
}

void ReferenceSectionView::showSection(const std::optional<ReferenceSection>& section)
{
    m_loaded = true;
    m_section = section;
    m_loading->hide();
    // Set on each call and not just the first, since a reload after a deletion may find the
    // section gone or still there.
    m_missing->setVisible(!section);
    m_title->setVisible(bool(section));
    m_pathLine->setVisible(bool(section));
    m_list->setVisible(bool(section));
    if (!section)
        return;
    if (!section->meta.title.isEmpty())
        setWindowTitle(section->meta.title);
    m_title->setText(section->meta.title);
    // A path "work/tools" with the summary "Editors in use" reads "work/tools — Editors in use".
    // The dash stays even when the summary is empty.
    m_pathLine->setText(section->meta.path + QStringLiteral(" — ") + section->meta.summary);

    const LocaleFormatting& formatting = *m_coordinator.context().formatting;
    QList<MemoryRowNode> rows;
    if (section->items.isEmpty())
        rows.append(MemoryRows::emptyText(QStringLiteral("No items in this section yet.")));
    // The last line of each item joins its source and its update date with the common separator,
    // and the button carries deleteAction, the number that the click handler compares.
    for (const ReferenceItem& item : section->items)
        rows.append(MemoryRows::referenceItem(item,
                                              QStringLiteral("source: ") + item.source + MemoryFormats::separator() +
                                                  QStringLiteral("updated ") +
                                                  MemoryFormats::date(formatting, item.updatedAt),
                                              QStringLiteral("Delete"), deleteAction));
    m_list->setRows(rows);
}

void ReferenceSectionView::deleteItem(const QModelIndex& index)
{
    const MemoryRow* row = m_list->memoryModel()->rowAt(index);
    if (!row)
        return;
    // Taken by value before the wait: the coroutine needs the id alone, not the row or its index,
    // which may be outdated by then.
    const QUuid id = MemoryRows::idOf(*row);
    // Everything is passed as a parameter, because captures would not survive this statement while
    // the coroutine may still be waiting. Closing the sheet doesn't stop the deletion; the
    // QPointer is then null and only the reload is skipped. The coordinator has to outlive the
    // task.
    [](AppCoordinator* coordinator, QUuid id, QPointer<ReferenceSectionView> sheet) -> QCoro::Task<void> {
        co_await coordinator->deleteReferenceItem(id);
        if (sheet)
            sheet->load();
    }(&m_coordinator, id, QPointer<ReferenceSectionView>(this));
}
