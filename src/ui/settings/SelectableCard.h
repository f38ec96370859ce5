#pragma once

#include <QAbstractButton>
#include <functional>
#include <optional>

class QLabel;
class SettingsSymbolView;

// A choice card: one borderless button whose click calls the action; the caller decides what is selected.
class SelectableCard : public QAbstractButton
{
    Q_OBJECT

public:
    SelectableCard(bool isSelected, const QString& headline, const QString& tagline,
                   const std::optional<QString>& sampleLine, std::function<void()> action, QWidget* parent = nullptr);

    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);
    QString headline() const;
    QString tagline() const;
    // The shown sample line with its quotation marks; empty without one.
    QString sampleText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The card never flips its own selection.
    void nextCheckState() override {}

private:
    std::function<void()> m_action;
    SettingsSymbolView* m_mark = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_tagline = nullptr;
    QLabel* m_sample = nullptr;
};
