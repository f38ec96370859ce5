/*
 * Lays out a text label and two arrow buttons in one line and turns each click into a signed step
 * request. A click leaves the text as it is; the number changes only when the owner calls
 * setValue, so the label stays empty until the first such call.
 */
#include "settings/AdvancedStepperRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "settings/SettingsStyle.h"

namespace {

QToolButton* arrow(Qt::ArrowType type, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(type);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoRaise(false);
    return button;
}

} // namespace

AdvancedStepperRow::AdvancedStepperRow(QString format, QWidget* parent) : QWidget(parent), m_format(std::move(format))
{
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    m_label = SettingsStyle::text(QString(), this);
    m_label->setWordWrap(false);
    m_down = arrow(Qt::DownArrow, QStringLiteral("Decrement"), this);
    m_up = arrow(Qt::UpArrow, QStringLiteral("Increment"), this);
    line->addWidget(m_label);
    line->addStretch(1);
    line->addWidget(m_down);
    line->addWidget(m_up);
    connect(m_down, &QToolButton::clicked, this, [this] { Q_EMIT stepRequested(-1); });
    connect(m_up, &QToolButton::clicked, this, [this] { Q_EMIT stepRequested(1); });
}

void AdvancedStepperRow::setValue(qint64 value)
{
    // The number replaces %1 as plain digits: "%1 min" with 1500 gives "1500 min".
    m_label->setText(m_format.arg(value));
}
