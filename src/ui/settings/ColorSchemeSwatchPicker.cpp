/*
 * Shows one mascot's colour schemes as a centred row of swatches and reports clicks. A click only
 * emits `selected`; the owner then calls setMascot(), which either moves the mark between the
 * existing swatches or rebuilds the row when the scheme list differs. Each swatch carries its
 * scheme id as a property, and that ties it to the selection.
 */
#include "settings/ColorSchemeSwatchPicker.h"

#include <QHBoxLayout>

#include "settings/SwatchButton.h"

ColorSchemeSwatchPicker::ColorSchemeSwatchPicker(const QString& mascotID, const QString& selection, QWidget* parent)
    : QWidget(parent), m_mascotID(mascotID), m_selection(selection)
{
    // The layout must exist before rebuild(), which casts layout() to this type.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    rebuild();
}

const QList<MascotColorScheme>& ColorSchemeSwatchPicker::schemes(const QString& mascotID)
{
    return mascotID == QLatin1String("axolotl") ? MascotColorScheme::axolotlSchemes()
                                                : MascotColorScheme::mouseSchemes();
}

QList<QColor> ColorSchemeSwatchPicker::dots(const MascotColorScheme& scheme)
{
    // The palette is ordered by key character already (code order: capitals before small letters).
    QList<QColor> colours;
    for (const auto& [key, rgb] : scheme.palette) {
        // A palette of six entries yields its first four colours; one of three yields three.
        if (colours.size() == 4)
            break;
        colours.append(QColor(rgb.red, rgb.green, rgb.blue));
    }
    return colours;
}

void ColorSchemeSwatchPicker::setMascot(const QString& mascotID, const QString& selection)
{
    // Lists are compared by their first scheme's id, so neither may be empty. Going from "mouse"
    // to an unknown id gives the mouse list twice, and the swatches are kept.
    const bool sameMascot = schemes(mascotID).constFirst().id == schemes(m_mascotID).constFirst().id;
    m_mascotID = mascotID;
    m_selection = selection;
    if (!sameMascot) {
        rebuild();
        return;
    }
    for (SwatchButton* swatch : std::as_const(m_swatches))
        swatch->setSelected(swatch->property("schemeID").toString() == m_selection);
}

void ColorSchemeSwatchPicker::rebuild()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (SwatchButton* swatch : std::as_const(m_swatches)) {
        row->removeWidget(swatch);
        // A swatch may be the sender of the click that led here.
        swatch->hide();
        swatch->deleteLater();
    }
    m_swatches.clear();
    // Only the two stretches are left by now; without this each rebuild would add another pair.
    while (row->count() > 0)
        delete row->takeAt(0);
    row->addStretch(1);
    for (const MascotColorScheme& scheme : schemes(m_mascotID)) {
        auto* swatch = new SwatchButton(scheme.displayName, dots(scheme), 12, this);
        swatch->setProperty("schemeID", scheme.id);
        swatch->setSelected(scheme.id == m_selection);
        const QString id = scheme.id;
        connect(swatch, &QAbstractButton::clicked, this, [this, id] { Q_EMIT selected(id); });
        row->addWidget(swatch);
        m_swatches.append(swatch);
    }
    row->addStretch(1);
}
