#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A stepper row: a label with the current value, then decrement and increment arrows. It never changes its own
// value; a press only asks for a step, and the owner shows the value that comes back.
class AdvancedStepperRow : public QWidget
{
    Q_OBJECT

public:
    // `format` holds "%1" where the value goes.
    AdvancedStepperRow(QString format, QWidget* parent = nullptr);

    void setValue(qint64 value);
    QLabel* label() const { return m_label; }
    QToolButton* decrementButton() const { return m_down; }
    QToolButton* incrementButton() const { return m_up; }

Q_SIGNALS:
    // +1 for the increment arrow, -1 for the decrement arrow.
    void stepRequested(int direction);

private:
    QString m_format;
    QLabel* m_label = nullptr;
    QToolButton* m_down = nullptr;
    QToolButton* m_up = nullptr;
};
