#pragma once

#include <QDialog>
#include <QFuture>
#include <QPromise>

#include "integrations/CalendarAccessPrompter.h"

class QLabel;
class QPushButton;

// Asks whether the companion may read calendar events or reminders, naming the folder they are read from. Any way
// of closing it other than "Allow" answers no; so does destroying it unanswered.
class CalendarAccessDialog : public QDialog
{
    Q_OBJECT

public:
    CalendarAccessDialog(CalendarEntity entity, const QString& folder, QWidget* parent = nullptr);
    ~CalendarAccessDialog() override;

    // The answer, once given.
    QFuture<bool> answer() { return m_answer.future(); }
    QString message() const;
    QPushButton* allowButton() const { return m_allow; }
    QPushButton* denyButton() const { return m_deny; }

    // The prompter the running program gives the calendar provider: each question opens a dialog of its own without
    // blocking the event loop and ends when it is answered.
    static CalendarAccessPrompter prompter();

public Q_SLOTS:
    void done(int result) override;

private:
    void settle(bool granted);

    QPromise<bool> m_answer;
    bool m_settled = false;
    QLabel* m_message = nullptr;
    QPushButton* m_allow = nullptr;
    QPushButton* m_deny = nullptr;
};
