#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QPushButton;

// The one look of every confirmation in the app: a fixed width, the question once as its headline, the message
// below it, and one row of buttons with the cancelling choice first and a destructive choice in the theme's error
// colour. The window's title bar names the app, so the question is not shown twice. It closes with any button:
// a cancel button or Escape rejects it, every other button accepts it; `clickedButton` says which one it was.
class ConfirmationDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Role
    {
        cancel,
        destructive,
        normal
    };

    static constexpr int dialogWidth = 420;

    // No message when `message` is empty.
    ConfirmationDialog(const QString& title, const QString& message, QWidget* parent = nullptr);

    // Adds a button to the row: a cancel button at the leading side, the others at the trailing side in the order
    // they are added.
    QPushButton* addButton(const QString& text, Role role);
    // The button Return presses.
    void setDefaultButton(QPushButton* button);

    QLabel* titleLabel() const { return m_title; }
    // Null when there is no message.
    QLabel* messageLabel() const { return m_message; }
    QList<QPushButton*> buttons() const { return m_buttons; }
    // The button that closed the dialog; null while it is open and after Escape or the title-bar close.
    QAbstractButton* clickedButton() const { return m_clicked; }

    // Opens it window-modal over its parent; it deletes itself when it closes.
    void present();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_message = nullptr;
    QHBoxLayout* m_buttonRow;
    int m_trailingAt = 0;
    QList<QPushButton*> m_buttons;
    QPointer<QAbstractButton> m_clicked;
};
