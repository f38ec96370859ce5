/*
 * Lays out one swatch per accent in a centred row and keeps their marks and colours up to date. A
 * click only emits the accent's id; the mark follows m_selection, which changes when setSelection
 * is called. Each swatch carries its id as a property, so marks are matched by id, while a palette
 * change recolours the swatches by their position in the accent list.
 */
#include "settings/AccentSwatchPicker.h"

#include <QEvent>
#include <QHBoxLayout>

#include "settings/SwatchButton.h"
#include "theme/Theme.h"

AccentSwatchPicker::AccentSwatchPicker(const QString& selection, QWidget* parent)
    : QWidget(parent), m_selection(selection)
{
    setAccessibleName(QStringLiteral("Accent color"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    for (AccentChoice choice : AccentChoices::allCases()) {
        const QString id = AccentChoices::id(choice);
        auto* swatch = new SwatchButton(AccentChoices::displayName(choice),
                                        {AccentChoices::color(choice).resolve(Theme::appearanceOf(this))}, 22, this);
        swatch->setProperty("accentID", id);
        swatch->setSelected(id == m_selection);
        connect(swatch, &QAbstractButton::clicked, this, [this, id] { Q_EMIT selected(id); });
        row->addWidget(swatch);
        m_swatches.append(swatch);
    }
    row->addStretch(1);
}

void AccentSwatchPicker::setSelection(const QString& selection)
{
    m_selection = selection;
    for (SwatchButton* swatch : std::as_const(m_swatches))
        swatch->setSelected(swatch->property("accentID").toString() == m_selection);
}

void AccentSwatchPicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The swatches show each accent's own colour in the window's appearance.
    if (event->type() == QEvent::PaletteChange)
        refreshColours();
}

void AccentSwatchPicker::refreshColours()
{
    // Swatch i was built from entry i of this same list, so the index alone pairs them; the row
    // has to keep that order.
    const QList<AccentChoice> choices = AccentChoices::allCases();
    for (qsizetype i = 0; i < m_swatches.size(); ++i)
        m_swatches.at(i)->setDots({AccentChoices::color(choices.at(i)).resolve(Theme::appearanceOf(this))});
}
