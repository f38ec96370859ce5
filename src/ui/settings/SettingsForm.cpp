/*
 * Builds the grouped layout of a settings page: a form stacks sections, and a section stacks its
 * rows inside a painted rounded box. Widgets handed in are reparented into this tree, so Qt's
 * parent ownership destroys them along with it. Sections and blocks go in from top to bottom, and
 * finish comes last.
 */
#include "settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/SectionHeader.h"
#include "settings/SettingsStyle.h"
#include "theme/Theme.h"

void SettingsGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SettingsStyle::hairline(this), 1));
    painter.setBrush(ZezerEzudu::surface().resolve(Theme::appearanceOf(this)));
    // The one-pixel pen is centred on the path, so the half-pixel inset keeps the line inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

SettingsSection::SettingsSection(const QString& title, const QString& systemImage, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_header = new SectionHeader(title, systemImage, this);
    column->addWidget(m_header);
    m_group = new SettingsGroupBox(this);
    m_rows = new QVBoxLayout(m_group);
    m_rows->setContentsMargins(14, 12, 14, 12);
    m_rows->setSpacing(10);
    column->addWidget(m_group);
}

// The group becomes the row's owner; the returned pointer is the one passed in.
QWidget* SettingsSection::addRow(QWidget* row)
{
    row->setParent(m_group);
    m_rows->addWidget(row);
    return row;
}

QLabel* SettingsSection::addCaption(const QString& text)
{
    QLabel* caption = SettingsStyle::caption(text, m_group);
    m_rows->addWidget(caption);
    return caption;
}

QLabel* SettingsSection::addLabeledRow(const QString& label, const QString& value)
{
    // The label starts without a parent; the other overload gives it one at once.
    return addLabeledRow(label, SettingsStyle::text(value, nullptr));
}

QLabel* SettingsSection::addLabeledRow(const QString& label, QLabel* shown)
{
    auto* row = new QWidget(m_group);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel* name = SettingsStyle::text(label, row);
    // SettingsStyle::text turns wrapping on. The name stays on one line, which leaves wrapping to
    // the value.
    name->setWordWrap(false);
    shown->setParent(row);
    SettingsStyle::makeSecondary(shown);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(name);
    // With the only stretch factor in the line, the value takes the width the name leaves over,
    // and its right alignment then puts the text at the row's far edge.
    line->addWidget(shown, 1);
    m_rows->addWidget(row);
    return shown;
}

SettingsForm::SettingsForm(QWidget* parent) : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(22);
}

SettingsSection* SettingsForm::addSection(const QString& title, const QString& systemImage)
{
    auto* section = new SettingsSection(title, systemImage, this);
    m_column->addWidget(section);
    return section;
}

void SettingsForm::addBlock(QWidget* block)
{
    block->setParent(this);
    m_column->addWidget(block);
}

// Anything added after this call would land below the stretch, pushed to the bottom of the page.
void SettingsForm::finish()
{
    m_column->addStretch(1);
}
