#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include "models/MascotColorScheme.h"

class SwatchButton;

// The colour schemes of a mascot as swatches; a click hands the scheme's id to `selected` and changes nothing
// itself: the page sets the selection it then shows.
class ColorSchemeSwatchPicker : public QWidget
{
    Q_OBJECT

public:
    ColorSchemeSwatchPicker(const QString& mascotID, const QString& selection, QWidget* parent = nullptr);

    void setMascot(const QString& mascotID, const QString& selection);
    const QString& selection() const { return m_selection; }
    QList<SwatchButton*> swatches() const { return m_swatches; }

    // The first four palette colours in key order.
    static QList<QColor> dots(const MascotColorScheme& scheme);
    // The axolotl's schemes for exactly "axolotl", the mouse's otherwise.
    static const QList<MascotColorScheme>& schemes(const QString& mascotID);

Q_SIGNALS:
    void selected(const QString& schemeID);

private:
    void rebuild();

    QString m_mascotID;
    QString m_selection;
    QList<SwatchButton*> m_swatches;
};
