#pragma once

#include <QPointer>
#include <QWidget>

#include "settings/SettingsCategory.h"
#include "settings/SettingsPageContext.h"

class QListWidget;
class QScrollArea;

// The settings window's split view: the sidebar of categories with a built page, and the selected category's page,
// built afresh on each selection. The first time it is shown it hydrates the window's state.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    SettingsView(SettingsPageContext context, QWidget* parent = nullptr);

    SettingsCategory selectedCategory() const { return m_selected; }
    void select(SettingsCategory category);
    QWidget* currentPage() const { return m_page; }
    QListWidget* sidebar() const { return m_sidebar; }
    // A new page of that category, or none when it has no page yet.
    QWidget* page(SettingsCategory category) const;
    // Redraws the sidebar's symbols in the current accent and appearance.
    void retint();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage();
    void retire(QWidget* old);

    SettingsPageContext m_context;
    SettingsCategory m_selected = SettingsCategory::appearance;
    QListWidget* m_sidebar = nullptr;
    QScrollArea* m_detail = nullptr;
    QPointer<QWidget> m_page;
};
