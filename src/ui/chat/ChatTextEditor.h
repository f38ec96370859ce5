#pragma once

#include <QTextEdit>
#include <functional>

// The chat input's editor: plain text only, sends on Return or keypad Enter (Control and Meta do not stop it),
// breaks the line on Shift- or Alt-Return, reports focus changes and its content height, clamped to 76..110.
class ChatTextEditor : public QTextEdit
{
    Q_OBJECT

public:
    static constexpr double minimumHeight = 76;
    static constexpr double maximumHeight = 110;
    // Above and below the text, inside the editor.
    static constexpr int verticalInset = 3;

    explicit ChatTextEditor(QWidget* parent = nullptr);

    std::function<void()> onSend;
    std::function<void(bool)> onFocusChange;
    std::function<void(double)> onContentHeightChange;

    // The clamped height the content needs now.
    double contentHeight() const;
    void reportHeight();
    // The insertion point's and the selection's colours follow the accent handed down to the editor.
    void applyAccent();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
