#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>

class QLabel;

// One swatch of a colour picker: a row of colour dots over a name, outlined in the accent while selected. It never
// selects itself: the picker sets the selection from the value it shows.
class SwatchButton : public QAbstractButton
{
    Q_OBJECT

public:
    SwatchButton(const QString& name, QList<QColor> dots, int dotSize, QWidget* parent = nullptr);

    QString name() const;
    const QList<QColor>& dots() const { return m_dots; }
    void setDots(const QList<QColor>& dots);
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    QRect dotsRect() const;

    QList<QColor> m_dots;
    int m_dotSize;
    QLabel* m_name = nullptr;
};
