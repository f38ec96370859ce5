/*
 * Lays out one meeting as a single row: the icon, the title over the start time, then the two
 * actions. The title comes from MeetingNotesSheet::title, so card and sheet name a meeting alike.
 * Presses just call the callbacks given to the constructor; the card neither opens the sheet nor
 * removes itself, which is left to those callbacks.
 */
#include "meetings/MeetingNotesCard.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "blocks/VizurOvoz.h"
#include "coordinator/SystemLocaleFormatting.h"
#include "meetings/MeetingNotesSheet.h"
#include "meetings/NotesSymbolView.h"
#include "meetings/NotesTextStyles.h"
#include "theme/Theme.h"

namespace {

// The "xmark" symbol as a borderless button, in the secondary colour.
class DismissButton : public QToolButton
{
public:
    explicit DismissButton(QWidget* parent) : QToolButton(parent)
    {
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The base class's painting is not called, so the symbol is all that is drawn. The 18 by
        // 18 button less 2 on each side leaves it 14 by 14, and the colour is taken from the
        // palette at each paint.
        QPainter painter(this);
        NotesSymbolView::paint(painter, QStringLiteral("xmark"), QRectF(rect()).adjusted(2, 2, -2, -2),
                               NotesTextStyles::secondary(palette()));
    }
};

} // namespace

MeetingNotesCard::MeetingNotesCard(const MeetingRecord& record, std::function<void()> onView,
                                   std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_record(record)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    // The accent is read when drawn: the card may be placed under its accent-setting container later.
    m_icon = new NotesSymbolView(QStringLiteral("doc.text"), QSize(24, 22), [](const QWidget* w) {
        return AccentChoices::color(Theme::accentOf(w)).resolve(Theme::appearanceOf(w));
    });
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    // The labels and buttons of this row are made without a parent; adding their layouts to the
    // row, which already belongs to content, gives them one.
    m_title = new QLabel(MeetingNotesSheet::title(record));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(NotesTextStyles::headline(font()));
    text->addWidget(m_title);
    m_time = new QLabel(SystemLocaleFormatting().time(record.startedAt));
    m_time->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(m_time);
    text->addWidget(m_time);
    row->addLayout(text);
    // The fixed 8 keeps a gap even when the stretch after it has shrunk to nothing.
    row->addSpacing(8);
    row->addStretch(1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    auto* view = new QPushButton(QStringLiteral("View notes"));
    view->setFlat(true);
    view->setCursor(Qt::PointingHandCursor);
    // Moved into the closure, the callback lives as long as the connection. Calling an empty
    // std::function throws, hence the test; a null callback makes the button do nothing.
    connect(view, &QPushButton::clicked, this, [onView = std::move(onView)] {
        if (onView)
            onView();
    });
    m_view = view;
    actions->addWidget(view, 0, Qt::AlignVCenter);
    auto* dismiss = new DismissButton(nullptr);
    // The button has no text, so the tooltip and the accessible name carry its meaning.
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss meeting notes card"));
    connect(dismiss, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss)
            onDismiss();
    });
    m_dismiss = dismiss;
    actions->addWidget(dismiss, 0, Qt::AlignVCenter);
    row->addLayout(actions);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 64, 0);
    auto* card = new VizurOvoz(12, content, this);
    // The row holds a flexible space, so it fills the card's width and the actions sit at the trailing edge.
    card->layout()->setAlignment(content, Qt::AlignTop);
    outer->addWidget(card);
    setAccessibleName(m_title->text());
}
