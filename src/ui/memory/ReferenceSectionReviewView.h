#pragma once

#include <QDialog>

#include <optional>

#include "memory/ReferenceSection.h"

class AppCoordinator;
class MemoryListView;
class QLabel;
class QProgressBar;

// One reference section read through the coordinator: its title, summary and items, each item with "Forget".
// A busy indicator shows until the first read; a section that no longer exists says so.
class ReferenceSectionReviewView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int forgetAction = 1;

    ReferenceSectionReviewView(AppCoordinator& coordinator, QString path, QWidget* parent = nullptr);

    const QString& path() const { return m_path; }
    const std::optional<ReferenceSection>& section() const { return m_section; }
    bool isLoaded() const { return m_loaded; }
    QProgressBar* busyIndicator() const { return m_busy; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* missingLabel() const { return m_missing; }
    MemoryListView* list() const { return m_list; }

    // Reads the section again and shows it.
    void load();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void forget(const QModelIndex& index);
    void showSection(const std::optional<ReferenceSection>& section);

    AppCoordinator& m_coordinator;
    QString m_path;
    std::optional<ReferenceSection> m_section;
    bool m_loaded = false;
    bool m_loadStarted = false;
    QProgressBar* m_busy;
    QLabel* m_title;
    QLabel* m_summary;
    QLabel* m_missing;
    MemoryListView* m_list;
};
