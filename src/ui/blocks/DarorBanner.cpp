/*
 * Shows a message beside an icon on a tinted rounded background, cut to a limited number of lines.
 * The whole message is kept apart from the label's text, because every resize cuts it afresh for
 * the label's new width; cutting the shown text again could never bring back words once dropped.
 * The role's colour serves both icon and background, and the background is worked out anew at each
 * paint.
 */
#include "blocks/DarorBanner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

#include "meetings/NotesSymbolView.h"
#include "theme/Theme.h"

DarorBanner::DarorBanner(Role role, const QString& message, QWidget* actions, QWidget* parent)
    : QWidget(parent), m_role(role), m_fullMessage(message),
      m_icon(new NotesSymbolView(
          role == Role::info ? QStringLiteral("info.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
          QSize(16, 16), [this](const QWidget*) { return roleColor(); }, this)),
      m_message(new QLabel(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    m_message->setWordWrap(true);
    // Messages carry outside text (server errors, file names): never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    // The whole text goes in first, as the label has no laid-out width yet; resizeEvent cuts it
    // later.
    m_message->setText(message);
    // Its height follows its width (the label turned that on for the wrapping; a policy of our own would drop it).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    policy.setHeightForWidth(true);
    m_message->setSizePolicy(policy);
    row->addWidget(m_message, 1, Qt::AlignTop);
    row->addSpacing(4);
    if (actions)
        row->addWidget(actions, 0, Qt::AlignTop);
    // Screen readers get the whole message even while the label shows a cut one.
    setAccessibleName(message);
}

QColor DarorBanner::roleColor() const
{
    const Appearance appearance = Theme::appearanceOf(this);
    switch (m_role) {
    case Role::warning:
        return ZezerEzudu::warning().resolve(appearance);
    case Role::error:
        return ZezerEzudu::error().resolve(appearance);
    // Info takes its colour from the widget's palette, not from the theme colours the other roles
    // resolve.
    case Role::info:
        break;
    }
    return palette().color(QPalette::PlaceholderText);
}

QColor DarorBanner::backgroundColor() const
{
    QColor fill = roleColor();
    fill.setAlphaF(m_role == Role::info ? 0.10f : 0.12f);
    return fill;
}

QString DarorBanner::elided(const QString& message, const QFont& font, int width)
{
    if (width <= 0)
        return message;
    QTextLayout layout(message);
    layout.setFont(font);
    QStringList lines;
    int start = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // After the loop this holds where the last laid-out line begins, which is where the elided
        // text starts.
        start = line.textStart();
        lines << message.mid(start, line.textLength());
    }
    // Asking for one line beyond the limit tells whether text is left over; when the loop ended
    // early there is none and the message is returned whole.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (!more)
        return message;
    // The last line is elided from its start to the end of the message, since the wrapped line
    // alone fits the width and would get no ellipsis. Of five lines, the first two stay and the
    // third becomes the elided rest.
    lines.last() = QFontMetrics(font).elidedText(message.mid(start), Qt::ElideRight, width);
    // Joined without separators, because each line keeps its trailing spaces and the label wraps
    // the result itself.
    return lines.join(QString());
}

void DarorBanner::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QString shown = elided(m_fullMessage, m_message->font(), m_message->width());
    // A resize that leaves the text as it was ends here, so the relayout requested below does not
    // keep setting off another.
    if (shown == m_message->text())
        return;
    m_message->setText(shown);
    // Another number of lines needs another height: lay the banner out again.
    updateGeometry();
}

void DarorBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor());
    painter.drawRoundedRect(QRectF(rect()), ZezerEzudu::bannerRadius, ZezerEzudu::bannerRadius);
}
