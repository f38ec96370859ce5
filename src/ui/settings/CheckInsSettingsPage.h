#pragma once

#include <QDateTime>
#include <QPointer>
#include <functional>
#include <optional>

#include <QCoroTask>

#include "checkins/AccountabilityRule.h"
#include "checkins/InterventionRecord.h"
#include "memory/TemporaryContext.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class AppCoordinator;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
#include "settings/RuleEditorView.h"

// The coach mode, the check-in rules with their editor, the temporary contexts and the latest check-ins. It shows
// the coordinator's published state and changes it only through the coordinator's commands.
class CheckInsSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    explicit CheckInsSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    // One line: the trigger, the threshold, the quiet modes when there are any, the cooldown.
    static QString ruleSummary(const AccountabilityRule& rule);
    // A rule as "New rule" starts it.
    static AccountabilityRule newRule(const QDateTime& now);
    // A past moment in words, against `now`: "just now", "5 minutes ago", "yesterday", ...
    static QString relativePast(const QDateTime& at, const QDateTime& now);

    QComboBox* modePicker() const { return m_mode; }
    QLabel* currentApp() const { return m_currentApp; }
    QWidget* ruleRows() const { return m_ruleRows; }
    QPushButton* newRuleButton() const { return m_newRule; }
    QWidget* contextRows() const { return m_contextRows; }
    QWidget* checkInRows() const { return m_checkInRows; }
    const std::optional<AccountabilityRule>& editingRule() const { return m_editingRule; }
    RuleEditorView* editor() const { return m_editor; }

    void edit(const AccountabilityRule& rule);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderRules();
    void renderContexts();
    void renderCheckIns();
    // A fresh container in place of `old`, which may hold the button that was just clicked.
    QWidget* replaceRows(QWidget* old);
    void run(std::function<QCoro::Task<void>(AppCoordinator*)> command);

    SettingsPageContext m_context;
    QComboBox* m_mode = nullptr;
    QLabel* m_currentApp = nullptr;
    QWidget* m_ruleRows = nullptr;
    QPushButton* m_newRule = nullptr;
    QWidget* m_contextRows = nullptr;
    QWidget* m_checkInRows = nullptr;
    std::optional<AccountabilityRule> m_editingRule;
    QPointer<RuleEditorView> m_editor;
    QList<AccountabilityRule> m_shownRules;
    QList<TemporaryContext> m_shownContexts;
    QList<InterventionRecord> m_shownCheckIns;
    bool m_renderedOnce = false;
};
