#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

#include <QCoroTask>

#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class AppCoordinator;
class MemoryReviewView;
class QCheckBox;
class QLabel;
class ConfirmationDialog;
class QPlainTextEdit;
class QPushButton;

// What the companion may learn, watch and do without asking: memory, observation pauses, the apps never captured,
// the ask-first switches, the activity history and forgetting everything. Switches show the published settings and
// settle once the refresh after their write lands; the excluded-apps text is the window's own state.
class MemoryPrivacySettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    static constexpr qint64 shortPauseSeconds = 3600;

    // An ask-first switch and the action class it stands for.
    struct AskFirst
    {
        QString label;
        QString key;
    };
    static const QList<AskFirst>& askFirstSwitches();

    explicit MemoryPrivacySettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    QCheckBox* memorySwitch() const { return m_memory; }
    QPushButton* reviewButton() const { return m_review; }
    QWidget* pausedRow() const { return m_pausedRow; }
    QWidget* watchingRow() const { return m_watchingRow; }
    QPushButton* resumeButton() const { return m_resume; }
    QPushButton* pauseHourButton() const { return m_pauseHour; }
    QPushButton* pauseButton() const { return m_pause; }
    QPlainTextEdit* excludedEditor() const { return m_excluded; }
    QPushButton* saveListButton() const { return m_saveList; }
    // In the order of askFirstSwitches().
    const QList<QCheckBox*>& askFirstBoxes() const { return m_askFirst; }
    QLabel* retentionValue() const { return m_retention; }
    QPushButton* deleteHistoryButton() const { return m_deleteHistory; }
    QPushButton* forgetButton() const { return m_forget; }

    // The page's own state: each is open exactly while its flag is set.
    bool showMemoryReview() const { return m_showMemoryReview; }
    bool showForgetConfirm() const { return m_showForgetConfirm; }
    MemoryReviewView* memoryReview() const;
    ConfirmationDialog* forgetConfirm() const;
    // The confirmation's destructive action, while it is shown.
    QPushButton* forgetAction() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void presentMemoryReview();
    void confirmForget();
    void run(std::function<QCoro::Task<void>(AppCoordinator*)> command);

    SettingsPageContext m_context;
    QCheckBox* m_memory = nullptr;
    QPushButton* m_review = nullptr;
    QWidget* m_pausedRow = nullptr;
    QWidget* m_watchingRow = nullptr;
    QPushButton* m_resume = nullptr;
    QPushButton* m_pauseHour = nullptr;
    QPushButton* m_pause = nullptr;
    QPlainTextEdit* m_excluded = nullptr;
    QPushButton* m_saveList = nullptr;
    QList<QCheckBox*> m_askFirst;
    QLabel* m_retention = nullptr;
    QPushButton* m_deleteHistory = nullptr;
    QPushButton* m_forget = nullptr;
    bool m_showMemoryReview = false;
    bool m_showForgetConfirm = false;
    QPointer<MemoryReviewView> m_memoryReview;
    QPointer<ConfirmationDialog> m_forgetConfirm;
    QPointer<QPushButton> m_forgetAction;
};
