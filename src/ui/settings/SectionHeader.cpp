/*
 * Lays out a symbol and a headline label in one row; the label itself holds the title, so title()
 * reads it back from there.
 */
#include "settings/SectionHeader.h"

#include <QHBoxLayout>
#include <QLabel>

#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"

SectionHeader::SectionHeader(const QString& title, const QString& systemImage, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_symbol = new SettingsSymbolView(
        systemImage, 16, [](const QWidget* w) { return SettingsStyle::accent(w); }, this);
    m_title = SettingsStyle::headline(title, this);
    m_title->setWordWrap(false);
    row->addWidget(m_symbol);
    // The stretch gives the title all spare width, which keeps the symbol at the leading edge.
    row->addWidget(m_title, 1);
    setAccessibleName(title);
}

QString SectionHeader::title() const
{
    return m_title->text();
}
