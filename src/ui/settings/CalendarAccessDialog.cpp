/*
 * Shows a yes-or-no question about a folder and delivers the answer through a future instead of a
 * return value. accept(), reject() and closing the window all arrive in done(), which settles the
 * promise; the destructor settles it too, so a caller awaiting the future isn't left hanging.
 * prompter() wraps this in a coroutine that opens one dialog per question and suspends until the
 * answer is there.
 */
#include "settings/CalendarAccessDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroFuture>

#include "blocks/WindowPresentation.h"
#include "settings/SettingsStyle.h"

CalendarAccessDialog::CalendarAccessDialog(CalendarEntity entity, const QString& folder, QWidget* parent)
    : QDialog(parent)
{
    const bool events = entity == CalendarEntity::events;
    setWindowTitle(events ? QStringLiteral("Calendar Access") : QStringLiteral("Reminders Access"));
    m_answer.start();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(SettingsStyle::headline(events
                                                  ? QStringLiteral("“Quillmere” would like to access your calendar.")
                                                  : QStringLiteral("“Quillmere” would like to access your reminders."),
                                              this));
    m_message = SettingsStyle::text(
        (events ? QStringLiteral("It will read the calendars in this folder and add the events you confirm to its own "
                                 "calendar there:")
                : QStringLiteral("It will read the reminder lists in this folder and add the reminders you confirm to "
                                 "its own list there:")) +
            QLatin1Char('\n') + QDir::toNativeSeparators(folder),
        this);
    // Lets the user select and copy the folder path.
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    auto* buttons = new QDialogButtonBox(this);
    m_deny = buttons->addButton(QStringLiteral("Don't Allow"), QDialogButtonBox::RejectRole);
    m_allow = buttons->addButton(QStringLiteral("Allow"), QDialogButtonBox::AcceptRole);
    m_allow->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setMinimumWidth(420);
}

CalendarAccessDialog::~CalendarAccessDialog()
{
    settle(false);
}

QString CalendarAccessDialog::message() const
{
    return m_message->text();
}

void CalendarAccessDialog::done(int result)
{
    // Answers before the base class hides the dialog and emits finished(), so a handler of that
    // signal finds the future finished.
    settle(result == QDialog::Accepted);
    QDialog::done(result);
}

// The first answer stands: after "Allow" has settled true, the destructor's settle(false) does
// nothing.
void CalendarAccessDialog::settle(bool granted)
{
    if (m_settled)
        return;
    m_settled = true;
    m_answer.addResult(granted);
    m_answer.finish();
}

CalendarAccessPrompter CalendarAccessDialog::prompter()
{
    return [](CalendarEntity entity, QString folder) -> QCoro::Task<bool> {
        auto* dialog = new CalendarAccessDialog(entity, folder);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Taken before the dialog opens; the future shares the promise's state, so awaiting it
        // needs no pointer to the dialog, which deletes itself once closed.
        QFuture<bool> answer = dialog->answer();
        dialog->open();
        presentWindow(dialog);
        const bool granted = co_await answer;
        co_return granted;
    };
}
