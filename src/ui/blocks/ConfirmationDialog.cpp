/*
 * Builds a column of texts above a button row that starts out holding only a stretch, and
 * addButton places buttons on either side of it. A click records its button before it closes the
 * dialog, so code run by the closing signals can already read the choice. A dialog that is kept
 * can be shown again, while one opened through present() is gone once closed.
 */
#include "blocks/ConfirmationDialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/ControlText.h"
#include "theme/Theme.h"

ConfirmationDialog::ConfirmationDialog(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent), m_title(new QLabel(this)), m_buttonRow(new QHBoxLayout)
{
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setFixedWidth(dialogWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(8);

    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setText(title);
    QFont headline = m_title->font();
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    headline.setBold(true);
    m_title->setFont(headline);
    column->addWidget(m_title);
    if (!message.isEmpty()) {
        m_message = new QLabel(this);
        m_message->setTextFormat(Qt::PlainText);
        m_message->setWordWrap(true);
        m_message->setText(message);
        column->addWidget(m_message);
    }
    column->addSpacing(8);
    m_buttonRow->setSpacing(8);
    m_buttonRow->addStretch(1);
    column->addLayout(m_buttonRow);
}

QPushButton* ConfirmationDialog::addButton(const QString& text, Role role)
{
    auto* button = new QPushButton(ControlText::literal(text), this);
    // Qt makes buttons in a dialog auto-default, which would let Return press one nobody chose;
    // with this off, only the button given to setDefaultButton answers it.
    button->setAutoDefault(false);
    if (role == Role::destructive)
        Theme::markDestructive(button);
    // m_trailingAt is the stretch's index: each cancel button goes in there and pushes the stretch
    // on by one. Adding a destructive button and then a cancel one thus still gives cancel,
    // stretch, destructive.
    if (role == Role::cancel)
        m_buttonRow->insertWidget(m_trailingAt++, button);
    else
        m_buttonRow->addWidget(button);
    m_buttons.append(button);
    connect(button, &QPushButton::clicked, this, [this, button, role] {
        m_clicked = button;
        if (role == Role::cancel)
            reject();
        else
            accept();
    });
    return button;
}

void ConfirmationDialog::setDefaultButton(QPushButton* button)
{
    for (QPushButton* b : std::as_const(m_buttons))
        b->setDefault(b == button);
}

void ConfirmationDialog::showEvent(QShowEvent* event)
{
    // A dialog kept for the next time starts each showing with no choice made.
    m_clicked = nullptr;
    QDialog::showEvent(event);
}

void ConfirmationDialog::present()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    open();
}
