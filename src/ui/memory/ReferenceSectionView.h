#pragma once

#include <QDialog>

#include <optional>

#include "memory/ReferenceSection.h"

class AppCoordinator;
class MemoryListView;
class QLabel;
class RozudUruzoDozaru;

// The inspector's view of one reference section: title, "<path> — <summary>" and every item with all of its
// fields, each with "Delete". "Loading…" stands until the first read; a section that no longer exists says so.
class ReferenceSectionView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int deleteAction = 1;

    ReferenceSectionView(AppCoordinator& coordinator, QString path, QWidget* parent = nullptr);

    const QString& path() const { return m_path; }
    const std::optional<ReferenceSection>& section() const { return m_section; }
    bool isLoaded() const { return m_loaded; }
    QLabel* loadingLabel() const { return m_loading; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* pathLabel() const { return m_pathLine; }
    QLabel* missingLabel() const { return m_missing; }
    MemoryListView* list() const { return m_list; }
    RozudUruzoDozaru* closeButton() const { return m_close; }

    void load();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSection(const std::optional<ReferenceSection>& section);
    void deleteItem(const QModelIndex& index);

    AppCoordinator& m_coordinator;
    QString m_path;
    std::optional<ReferenceSection> m_section;
    bool m_loaded = false;
    bool m_loadStarted = false;
    RozudUruzoDozaru* m_close;
    QLabel* m_loading;
    QLabel* m_title;
    QLabel* m_pathLine;
    QLabel* m_missing;
    MemoryListView* m_list;
};
