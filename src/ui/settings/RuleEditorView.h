#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "checkins/AccountabilityRule.h"

class ProminentButton;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;
class QWidget;

// The sheet in which one check-in rule is edited field by field on a working copy. It stores nothing: Save hands
// the finished rule to `onSave`, Cancel (and Escape, and the title bar's close) calls `onCancel`.
class RuleEditorView : public QDialog
{
    Q_OBJECT

public:
    RuleEditorView(AccountabilityRule rule, std::function<void(const AccountabilityRule&)> onSave,
                   std::function<void()> onCancel, QWidget* parent = nullptr);

    // Comma-separated pieces, trimmed of spaces and tabs, empty ones dropped; order, duplicates and case kept.
    static QStringList splitList(const QString& text);

    const AccountabilityRule& rule() const { return m_rule; }
    QLineEdit* nameField() const { return m_name; }
    QCheckBox* enabledSwitch() const { return m_enabled; }
    QComboBox* triggerKind() const { return m_kind; }
    QLineEdit* appNamesField() const { return m_appNames; }
    QLineEdit* bundleIDsField() const { return m_bundleIDs; }
    QLineEdit* domainsField() const { return m_domains; }
    QComboBox* categoryPicker() const { return m_category; }
    QSpinBox* threshold() const { return m_threshold; }
    QSpinBox* cooldown() const { return m_cooldown; }
    QComboBox* style() const { return m_style; }
    ProminentButton* saveButton() const { return m_saveButton; }
    // In CoachMode order.
    const QList<QCheckBox*>& quietModes() const { return m_quietModes; }

    void save();
    void cancel();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void fillTexts();
    void showTriggerFields();

    AccountabilityRule m_rule;
    std::function<void(const AccountabilityRule&)> m_onSave;
    std::function<void()> m_onCancel;
    bool m_finished = false;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_enabled = nullptr;
    QComboBox* m_kind = nullptr;
    QFormLayout* m_form = nullptr;
    // Each list field with its label above it.
    QList<QWidget*> m_applicationFields;
    QLineEdit* m_appNames = nullptr;
    QLineEdit* m_bundleIDs = nullptr;
    QLineEdit* m_domains = nullptr;
    QComboBox* m_category = nullptr;
    QSpinBox* m_threshold = nullptr;
    QSpinBox* m_cooldown = nullptr;
    QComboBox* m_style = nullptr;
    QList<QCheckBox*> m_quietModes;
    ProminentButton* m_saveButton = nullptr;
};
