#pragma once

#include <QWidget>

class QLabel;
class SettingsSymbolView;

// A section title of a settings page: its symbol in the accent, then the title.
class SectionHeader : public QWidget
{
    Q_OBJECT

public:
    SectionHeader(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    QString title() const;
    SettingsSymbolView* symbol() const { return m_symbol; }

private:
    SettingsSymbolView* m_symbol = nullptr;
    QLabel* m_title = nullptr;
};
