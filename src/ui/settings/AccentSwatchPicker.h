#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class SwatchButton;

// The four accents as swatches; a click hands the accent's id to `selected`, and the page shows the stored value.
class AccentSwatchPicker : public QWidget
{
    Q_OBJECT

public:
    explicit AccentSwatchPicker(const QString& selection, QWidget* parent = nullptr);

    void setSelection(const QString& selection);
    const QString& selection() const { return m_selection; }
    QList<SwatchButton*> swatches() const { return m_swatches; }

Q_SIGNALS:
    void selected(const QString& accentID);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshColours();

    QString m_selection;
    QList<SwatchButton*> m_swatches;
};
