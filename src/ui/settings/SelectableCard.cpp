/*
 * Draws a card that acts as one button: a mark, a headline, a tagline and an optional quoted
 * sample. The child widgets show the texts and the mark, while paintEvent() adds the fill, outline
 * and focus ring around them. setSelected() is where the checked state and the mark are changed
 * together; a click runs the stored action, if there is one.
 */
#include "settings/SelectableCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"
#include "theme/Theme.h"

namespace {

constexpr int inset = 10;
constexpr double radius = 12;

} // namespace

SelectableCard::SelectableCard(bool isSelected, const QString& headline, const QString& tagline,
                               const std::optional<QString>& sampleLine, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_action(std::move(action))
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(10);
    m_mark = new SettingsSymbolView(QStringLiteral("circle"), 16, {}, this);
    row->addWidget(m_mark, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    m_headline = SettingsStyle::headline(headline, this);
    m_tagline = SettingsStyle::callout(tagline, this);
    column->addWidget(m_headline);
    column->addWidget(m_tagline);
    if (sampleLine) {
        // The curly quotes become part of the label's text, so sampleText() returns them too.
        m_sample = SettingsStyle::caption(QStringLiteral("\u201C") + *sampleLine + QStringLiteral("\u201D"), this);
        QFont italic = m_sample->font();
        italic.setItalic(true);
        m_sample->setFont(italic);
        column->addWidget(m_sample);
    }
    row->addLayout(column, 1);
    // Presses on the texts must reach the card, not the labels. The sample is null when no sample
    // line was given.
    for (QLabel* label : {m_headline, m_tagline, m_sample}) {
        if (label)
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setAccessibleName(headline);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setSelected(isSelected);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void SelectableCard::setSelected(bool selected)
{
    setChecked(selected);
    m_mark->setSymbol(selected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"));
    m_mark->setColor([selected](const QWidget* w) {
        return selected ? Theme::accentFill(w) : SettingsStyle::secondary(w);
    });
    update();
}

QString SelectableCard::headline() const
{
    return m_headline->text();
}

QString SelectableCard::tagline() const
{
    return m_tagline->text();
}

QString SelectableCard::sampleText() const
{
    return m_sample ? m_sample->text() : QString();
}

// Sizes come from the row layout, so the card follows its texts; heightForWidth() lets it grow
// taller when less width makes them wrap.
QSize SelectableCard::sizeHint() const
{
    return layout()->sizeHint();
}

QSize SelectableCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

int SelectableCard::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

void SelectableCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half a pixel of inset keeps the 1-pixel outline inside the
    // widget: 200 by 60 gives a frame from 0.5 to 199.5 across.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isSelected()) {
        // The outline carries the state: 3:1 or more off the page for every accent.
        const QColor accent = Theme::accentFill(this);
        QColor fill = accent;
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, radius, radius);
        painter.setPen(QPen(accent, 1.5));
    } else {
        painter.setPen(QPen(SettingsStyle::hairline(this), 1));
    }
    // Clears the fill brush, or the outline call would lay the translucent accent over the card a
    // second time.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(SettingsStyle::accent(this), 2));
        // One pixel further in with the radius down from 12 to 11, so the ring's corners run
        // parallel to the outline.
        painter.drawRoundedRect(frame.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}
