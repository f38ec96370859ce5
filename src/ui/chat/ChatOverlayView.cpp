/*
 * Builds the chat panel from top to bottom and keeps it in step with the overlay model, the chat
 * service and the coordinator's state. The constructor lays out the parts, connects the signals,
 * then syncs once by hand for state that was there before. From then on modelChanged compares open
 * counts and records to decide what to rebuild, messagesChanged compares lengths, and applyAccent
 * runs on state and palette changes. The model is also written from here: closing the notes sheet
 * clears its record, which comes back through modelChanged.
 */
#include "chat/ChatOverlayView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "chat/ChatInputView.h"
#include "chat/ChatOverlayModel.h"
#include "chat/ChatView.h"
#include "chat/DarorDockHostView.h"
#include "chat/DarorHostView.h"
#include "chat/MeetingNotesControls.h"
#include "coordinator/AppCoordinator.h"
#include "meetings/MeetingNotesSheet.h"

namespace {

// A one-point line in the theme's hairline colour.
class Hairline : public QWidget
{
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ZezerEzudu::hairline().resolve(Theme::appearanceOf(this)));
    }
};

// The input row: the input padded clear of the buddy, on the surface colour, with the dock host pinned to its
// bottom-left corner and hanging 4 points below it (the overflow is clipped with the row).
class InputRow : public QWidget
{
public:
    explicit InputRow(QWidget* parent) : QWidget(parent) {}
    QPointer<QWidget> host;

    // Sets the geometry by hand, as the host is in no layout. In a row 128 high the host's bottom
    // edge lies at 128 + 4 = 132, so its lowest 4 points fall outside the row. A host already
    // destroyed is skipped, since the pointer is weak.
    void placeHost()
    {
        if (host)
            host->setGeometry(ChatOverlayView::hostLeading,
                              height() - DarorDockHostView::height + ChatOverlayView::hostDrop,
                              DarorDockHostView::width, DarorDockHostView::height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ZezerEzudu::surface().resolve(Theme::appearanceOf(this)));
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        placeHost();
    }
};

// Tries the icon names in order and returns the first one the desktop theme has, or a null icon,
// which makes the caller fall back to a text glyph.
QIcon gearIcon()
{
    for (const char* name : {"configure", "preferences-system", "emblem-system"}) {
        const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (!icon.isNull())
            return icon;
    }
    return {};
}

} // namespace

ChatOverlayView::ChatOverlayView(AppCoordinator* coordinator, ChatOverlayModel* model,
                                 std::function<void()> onOpenSettings, std::function<void()> onPetDaror,
                                 QWidget* parent, const MonotonicClock& clock)
    : QWidget(parent), m_coordinator(coordinator), m_model(model), m_onOpenSettings(std::move(onOpenSettings))
{
    // Both counts are taken before any signal is connected, so only a later opening rebuilds the
    // transcript and only a later change of length makes the buddy hop.
    m_shownOpenCount = m_model->openCount();
    m_messageCount = m_coordinator->chat().messages().size();

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(headerLeading, headerVertical, headerTrailing, headerVertical);
    headerRow->setSpacing(12);
    m_title = new QLabel(QStringLiteral("Quillmere"), header);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    headerRow->addWidget(m_title, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    m_meetingButton = new MeetingNotesButton(coordinator, model, header);
    headerRow->addWidget(m_meetingButton, 0, Qt::AlignVCenter);
    m_settingsButton = new QToolButton(header);
    const QIcon gear = gearIcon();
    if (gear.isNull()) {
        m_settingsButton->setText(QStringLiteral("⚙"));
        QFont glyph = m_settingsButton->font();
        glyph.setPixelSize(14);
        m_settingsButton->setFont(glyph);
    } else {
        m_settingsButton->setIcon(gear);
        m_settingsButton->setIconSize(QSize(14, 14));
    }
    m_settingsButton->setAutoRaise(true);
    m_settingsButton->setToolTip(QStringLiteral("Open settings"));
    m_settingsButton->setAccessibleName(QStringLiteral("Open settings"));
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (m_onOpenSettings)
            m_onOpenSettings();
    });
    headerRow->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    stack->addWidget(header);

    m_statusStrip = new MeetingNotesStatusStrip(coordinator, model, this);
    stack->addWidget(m_statusStrip);
    stack->addWidget(new Hairline(this));

    m_transcriptSlot = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(m_transcriptSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    stack->addWidget(m_transcriptSlot, 1);
    // m_input is still null here, which is why the handler connected in rebuildChatView checks it
    // when it fires.
    rebuildChatView();
    stack->addWidget(new Hairline(this));

    auto* row = new InputRow(this);
    m_inputRow = row;
    row->setMinimumHeight(inputMinHeight);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(inputLeading, 0, 0, 0);
    rowLayout->setSpacing(0);
    m_input = new ChatInputView(coordinator, m_model->openCount(), row);
    rowLayout->addWidget(m_input, 1, Qt::AlignVCenter);
    m_host = DarorHostView::make(model, std::move(onPetDaror), row, clock);
    row->host = m_host;
    // The host sits in the row's left margin, outside the layout: raise puts it above its
    // siblings, and placeHost gives it a position without waiting for a resize.
    m_host->raise();
    row->placeHost();
    stack->addWidget(row);

    connect(m_model, &ChatOverlayModel::changed, this, &ChatOverlayView::modelChanged);
    connect(&m_coordinator->chat(), &ChatService::messagesChanged, this, &ChatOverlayView::messagesChanged);
    connect(&m_coordinator->state(), &CoordinatorState::changed, this, &ChatOverlayView::applyAccent);
    connect(&m_coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, &ChatOverlayView::applyAccent);
    applyAccent();
    syncNotesSheet();
}

ChatOverlayView::~ChatOverlayView()
{
    // The sheet's end would write to the model while this view goes.
    if (m_sheet) {
        disconnect(m_sheet, nullptr, this, nullptr);
        delete m_sheet;
    }
}

void ChatOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ZezerEzudu::background().resolve(Theme::appearanceOf(this)));
}

void ChatOverlayView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new window palette (light or dark) resolves the accent again.
    if (event->type() == QEvent::PaletteChange)
        applyAccent();
}

void ChatOverlayView::applyAccent()
{
    m_accent = AccentChoices::forID(m_coordinator->state().settingsSnapshot.accentChoice);
    // The accent goes down two ways: through Theme for code that asks for it there, and through
    // the palette for widgets that draw with Highlight or Link.
    Theme::setAccent(this, m_accent);
    const QColor tint = AccentChoices::color(m_accent).resolve(Theme::appearanceOf(this));
    // setPalette raises a PaletteChange, which leads back here through changeEvent; this check
    // ends that loop once both roles hold the tint.
    if (palette().color(QPalette::Highlight) == tint && palette().color(QPalette::Link) == tint)
        return;
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, tint);
    tinted.setColor(QPalette::Link, tint);
    setPalette(tinted);
}

// The signal does not say what changed, so each part compares for itself. The new open count
// doubles as the focus trigger: it differs from the last one given to the input, so the focus
// moves there.
void ChatOverlayView::modelChanged()
{
    if (m_model->openCount() != m_shownOpenCount) {
        m_shownOpenCount = m_model->openCount();
        rebuildChatView();
        m_input->setFocusTrigger(m_shownOpenCount);
    }
    syncNotesSheet();
}

void ChatOverlayView::rebuildChatView()
{
    // A new transcript for each opening: no scroll position or local state carries over.
    delete m_chatView;
    m_chatView = new ChatView(m_coordinator, m_model, m_transcriptSlot);
    // The connection ends with the old transcript, so each new one needs its own.
    connect(m_chatView, &ChatView::inputFocusWanted, this, [this] {
        if (m_input)
            m_input->focusEditor();
    });
    m_transcriptSlot->layout()->addWidget(m_chatView);
}

void ChatOverlayView::messagesChanged()
{
    // The count alone: a full history that drops its oldest message for a new one keeps the buddy still.
    const qsizetype count = m_coordinator->chat().messages().size();
    // A shorter conversation counts as a change too, so emptying one also makes the buddy hop.
    if (count == m_messageCount)
        return;
    m_messageCount = count;
    if (m_model->hostView)
        m_model->hostView->playHop();
}

// Brings the sheet in line with the model's record: a sheet for another record, or for none, is
// closed, then one is opened if a record is named and no sheet is left. A new record with the same
// id leaves the open sheet as it is.
void ChatOverlayView::syncNotesSheet()
{
    const std::optional<MeetingRecord>& record = m_model->notesSheetRecord();
    if (m_sheet && (!record || m_sheet->property("recordID").toUuid() != record->id)) {
        MeetingNotesSheet* old = m_sheet;
        // The pointer is cleared and the signals are cut before close, whose finished signal would
        // otherwise clear the record just set for the next sheet.
        m_sheet = nullptr;
        disconnect(old, nullptr, this, nullptr);
        old->close();
        old->deleteLater();
    }
    if (!record || m_sheet)
        return;
    m_sheet = new MeetingNotesSheet(*record, this);
    // The check at the top reads this id to tell whose sheet is open.
    m_sheet->setProperty("recordID", record->id);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &QDialog::finished, this, [this] {
        // Closing the sheet in any way leaves no record behind.
        m_sheet = nullptr;
        // This announces a change and runs syncNotesSheet again; with m_sheet already null and no
        // record left, that call returns at once.
        m_model->setNotesSheetRecord(std::nullopt);
    });
    m_sheet->open();
}
