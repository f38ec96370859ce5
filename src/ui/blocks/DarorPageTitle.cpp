/*
 * Stacks a heading and, when one is given, a wrapping secondary line in a column with no outer
 * margins.
 */
#include "blocks/DarorPageTitle.h"

#include <QVBoxLayout>

#include "theme/Theme.h"

DarorPageTitle::DarorPageTitle(const QString& title, const std::optional<QString>& subtitle, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QFont big = m_title->font();
    // Scaled from the inherited font, so a 10-point base gives a 16-point title.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_title->setFont(big);
    column->addWidget(m_title, 0, Qt::AlignLeft);
    if (subtitle) {
        m_subtitle = new QLabel(*subtitle, this);
        Theme::makeSecondary(m_subtitle);
        m_subtitle->setWordWrap(true);
        column->addWidget(m_subtitle, 0, Qt::AlignLeft);
    }
}
