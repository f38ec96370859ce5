#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;
class SectionHeader;

// The rounded surface a group of rows sits on, in the settings window and the setup assistant alike.
class SettingsGroupBox : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section of a grouped settings form: its header above a rounded group of rows.
class SettingsSection : public QWidget
{
    Q_OBJECT

public:
    SettingsSection(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    SectionHeader* header() const { return m_header; }
    QWidget* group() const { return m_group; }
    // Adds a row to the group and returns it.
    QWidget* addRow(QWidget* row);
    // A caption in the secondary colour, as the last line of a group.
    QLabel* addCaption(const QString& text);
    // A row of a label on the leading side and a value on the trailing side.
    QLabel* addLabeledRow(const QString& label, const QString& value);
    // The same with a value label of the caller's; it is styled as a value and returned.
    QLabel* addLabeledRow(const QString& label, QLabel* value);
    QVBoxLayout* rows() const { return m_rows; }

private:
    SectionHeader* m_header = nullptr;
    QWidget* m_group = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

// A settings page: a column of sections on the window's background.
class SettingsForm : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent = nullptr);

    SettingsSection* addSection(const QString& title, const QString& systemImage);
    // A block of further sections that continues the column.
    void addBlock(QWidget* block);
    // Ends the column: what follows the last section is free space.
    void finish();

private:
    QVBoxLayout* m_column = nullptr;
};
