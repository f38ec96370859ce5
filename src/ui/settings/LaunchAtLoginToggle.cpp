/*
 * Turns a click into a registration or its removal, then asks the service for its status and draws
 * the switch from the answer. A change that fails therefore puts the switch back by itself, with
 * the message below it. Each showing of the widget reads the status again, which picks up changes
 * made elsewhere.
 */
#include "settings/LaunchAtLoginToggle.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "settings/SettingsStyle.h"

LaunchAtLoginToggle::LaunchAtLoginToggle(std::shared_ptr<LoginItemService> loginItems, QWidget* parent)
    : QWidget(parent), m_loginItems(std::move(loginItems))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_switch = new QCheckBox(QStringLiteral("Launch Quillmere at login"), this);
    m_note = SettingsStyle::caption(QString(), this);
    column->addWidget(m_switch);
    column->addWidget(m_note);
    // clicked, not toggled: only the user's turn asks for a change.
    connect(m_switch, &QCheckBox::clicked, this, [this](bool on) { setEnabled(on); });
    // The service is not asked yet: the switch stands at off until showEvent() refreshes it.
    render();
}

// Hides QWidget::setEnabled(): on this type the call changes the login registration, not whether
// the widget takes input.
void LaunchAtLoginToggle::setEnabled(bool enabled)
{
    // Dropped before the attempt, so an old failure does not outlive a later success. refresh()
    // alone keeps the message.
    m_errorMessage.reset();
    if (m_loginItems) {
        try {
            if (enabled)
                m_loginItems->registerItem();
            else
                m_loginItems->unregisterItem();
        } catch (const std::exception& error) {
            m_errorMessage = QStringLiteral("Couldn't update login items: ") + QString::fromUtf8(error.what());
        }
    }
    refresh();
}

void LaunchAtLoginToggle::refresh()
{
    const LoginItemService::Status status = m_loginItems ? m_loginItems->status() : LoginItemService::Status::notFound;
    m_enabled = status == LoginItemService::Status::enabled;
    m_needsApproval = status == LoginItemService::Status::requiresApproval;
    render();
}

void LaunchAtLoginToggle::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void LaunchAtLoginToggle::render()
{
    m_switch->setChecked(m_enabled);
    // A pending approval takes precedence over an error message.
    if (m_needsApproval) {
        m_note->setText(QStringLiteral("Your desktop asks you to approve this in its startup applications settings."));
        // Clears the error colour that an earlier failure may have left in the note's palette.
        m_note->setPalette(QPalette());
        SettingsStyle::makeSecondary(m_note);
        m_note->show();
    } else if (m_errorMessage) {
        m_note->setText(*m_errorMessage);
        QPalette palette = m_note->palette();
        palette.setColor(QPalette::WindowText, SettingsStyle::error(this));
        m_note->setPalette(palette);
        m_note->setForegroundRole(QPalette::WindowText);
        m_note->show();
    } else {
        m_note->clear();
        m_note->hide();
    }
}
