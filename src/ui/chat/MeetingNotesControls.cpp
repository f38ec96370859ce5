/*
 * Runs the meeting notes controls of the chat: a button that starts or finishes a recording, and a
 * strip that reports trouble and progress. Both redraw themselves from the coordinator's state and
 * the overlay model whenever either signals a change. A click only sets a flag in the model; the
 * button's sync() then opens or closes the popover or dialog to match that flag. The chosen
 * command runs as a coroutine, and its failure goes to the model as a meeting error, which the
 * strip ranks above its other items.
 */
#include "chat/MeetingNotesControls.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/ConfirmationDialog.h"
#include "blocks/DarorBanner.h"
#include "chat/ChatOverlayModel.h"
#include "chat/MeetingSourcePopover.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/PermissionProviding.h"
#include "meetings/ChunkNotesAssembler.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/NoteTakerError.h"
#include "meetings/NotesSymbolView.h"
#include "meetings/NotesTextStyles.h"
#include "theme/Theme.h"
#include "util/Log.h"

namespace {

constexpr int kSymbolSize = 16;
constexpr int kSpacing = 4;

// The guarded pointer is taken by value, so the coroutine holds its own copy and sees null if the
// coordinator is gone.
QCoro::Task<void> startWith(QPointer<AppCoordinator> coordinator, CaptureTarget target)
{
    if (!coordinator)
        co_return;
    auto starting = coordinator->startMeetingNotes(target);
    co_await starting;
}

QCoro::Task<void> stopWith(QPointer<AppCoordinator> coordinator, bool discard)
{
    if (!coordinator)
        co_return;
    auto stopping = coordinator->stopMeetingNotes(discard);
    co_await stopping;
}

// Command, model pointer and target are parameters by value and so live in the coroutine's frame;
// the button may be destroyed or given other commands while the start is awaited.
QCoro::Task<void> runStart(MeetingNotesButton::StartCommand start, QPointer<ChatOverlayModel> model,
                           CaptureTarget target)
{
    std::optional<MeetingNotesButton::StartFailure> failure;
    try {
        auto starting = start(target);
        co_await starting;
    } catch (const std::exception& e) {
        failure = MeetingNotesButton::startFailureFor(e);
    } catch (...) {
        failure = MeetingNotesButton::StartFailure{QStringLiteral("Meeting notes could not start"), false};
    }
    // The model is checked only here, after the await, since it may have gone in the meantime.
    // Without it the failure is dropped.
    if (failure && model)
        model->showMeetingError(failure->text, failure->needsPermission);
}

// Stopping reports through the note taker's state and the record; anything thrown is only logged. A finish that
// leaves the meeting without notes says why in the strip, or the summarizing row would just vanish.
QCoro::Task<void> runStop(MeetingNotesButton::StopCommand stop, bool discard, QPointer<AppCoordinator> coordinator,
                          QPointer<ChatOverlayModel> model)
{
    try {
        auto stopping = stop(discard);
        co_await stopping;
    } catch (const std::exception& e) {
        Log::daror(QStringLiteral("note-taker: stopping failed: ") + QString::fromStdString(e.what()));
    }
    // Reached after a logged exception as well. A discarded meeting is meant to have no notes, so
    // no reason is given for it.
    if (discard || !coordinator || !model)
        co_return;
    if (const std::optional<QString> reason = coordinator->state().failedMeetingReason)
        model->showMeetingError(*reason, false);
}

} // namespace

MeetingNotesButton::MeetingNotesButton(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent)
    : QAbstractButton(parent), m_coordinator(coordinator), m_model(model)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The default commands hold a guarded pointer to the coordinator and not the button, so they
    // can be called whichever of the two goes first.
    QPointer<AppCoordinator> weak(coordinator);
    m_start = [weak](CaptureTarget target) { return startWith(weak, target); };
    m_stop = [weak](bool discard) { return stopWith(weak, discard); };

    connect(this, &QAbstractButton::clicked, this, &MeetingNotesButton::onClicked);
    if (coordinator)
        connect(&coordinator->state(), &CoordinatorState::changed, this, &MeetingNotesButton::sync);
    if (model)
        connect(model, &ChatOverlayModel::changed, this, &MeetingNotesButton::sync);
    sync();
}

void MeetingNotesButton::setCommands(StartCommand start, StopCommand stop)
{
    m_start = std::move(start);
    m_stop = std::move(stop);
}

QCoro::Task<void> MeetingNotesButton::startMeetingNotes()
{
    // The target is read from the model at the moment of starting, so it is the latest choice.
    // Without a model it falls back to zoomMeeting.
    return runStart(m_start, m_model, m_model ? m_model->meetingTarget() : CaptureTarget::zoomMeeting);
}

// Turns an exception into the text for the strip and a flag that adds the "Open Settings" button.
// Only a denied permission sets the flag. Exceptions of other types show their own what() text.
MeetingNotesButton::StartFailure MeetingNotesButton::startFailureFor(const std::exception& error)
{
    if (const auto* capture = dynamic_cast<const MeetingCaptureError*>(&error)) {
        switch (capture->kind()) {
        case MeetingCaptureError::Kind::windowNotFound:
            return {CaptureTargets::notFoundMessage(capture->target()), false};
        case MeetingCaptureError::Kind::streamFailed:
            // The carried message alone, without the description's "Meeting capture failed: ".
            return {capture->detail(), false};
        case MeetingCaptureError::Kind::permissionDenied:
            return {capture->description(), true};
        case MeetingCaptureError::Kind::excludedApp:
            return {capture->description(), false};
        }
    }
    return {QString::fromStdString(error.what()), false};
}

// Moves the selection only when the current target is explicitly marked unavailable; a target
// without an entry stays chosen. Zoom is tried first, then YouTube, and with neither the choice
// stays as it was. Example: with zoomMeeting chosen, zoomMeeting false and youtubeTab true give
// youtubeTab.
CaptureTarget MeetingNotesButton::choiceAfterAvailability(CaptureTarget current,
                                                          const std::map<CaptureTarget, bool>& map)
{
    // The second argument is the answer for a target without an entry: Zoom then counts as
    // available, YouTube does not. So youtubeTab marked false in a map without zoomMeeting moves
    // the choice to zoomMeeting.
    const auto says = [&map](CaptureTarget target, bool missing) {
        const auto it = map.find(target);
        return it == map.end() ? missing : it->second;
    };
    const auto currentEntry = map.find(current);
    if (currentEntry == map.end() || currentEntry->second)
        return current;
    if (says(CaptureTarget::zoomMeeting, true))
        return CaptureTarget::zoomMeeting;
    if (says(CaptureTarget::youtubeTab, false))
        return CaptureTarget::youtubeTab;
    return current;
}

NoteTakerProgress MeetingNotesButton::progress() const
{
    return m_coordinator ? m_coordinator->state().notesProgress : NoteTakerProgress();
}

// A failed note taker still counts as finishable while capture goes on, so the user can end or
// discard that recording. Symbol, colour, tooltip and the effect of a click all follow this one
// answer.
bool MeetingNotesButton::finishable() const
{
    const NoteTakerState::Kind kind = progress().state.kind;
    return kind == NoteTakerState::Kind::recording ||
           (kind == NoteTakerState::Kind::failed && m_coordinator && m_coordinator->state().notesCapturing);
}

QString MeetingNotesButton::symbolName() const
{
    return finishable() ? QStringLiteral("record.circle") : QStringLiteral("video");
}

QColor MeetingNotesButton::symbolColor() const
{
    if (finishable())
        return ZezerEzudu::error().resolve(Theme::appearanceOf(this));
    // The button is disabled while notes are processed, so the symbol takes the palette's disabled
    // colour then.
    return palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
}

QString MeetingNotesButton::elapsedText() const
{
    const NoteTakerProgress p = progress();
    if (p.state.kind != NoteTakerState::Kind::recording)
        return {};
    return ChunkNotesAssembler::mmss(p.elapsedSeconds);
}

QSize MeetingNotesButton::sizeHint() const
{
    // Must agree with paintEvent(). The symbol alone takes 16 + 4 = 20 pixels, 2 on each side. An
    // elapsed time of 40 pixels makes it 20 + 4 + 40 = 64; the text is drawn from x = 2 + 16 + 4 =
    // 22 and ends at 62, which leaves 2 pixels at the right.
    int width = kSymbolSize + 4;
    const QString elapsed = elapsedText();
    if (!elapsed.isEmpty())
        width += kSpacing + QFontMetrics(NotesTextStyles::monospacedCaption(font())).horizontalAdvance(elapsed);
    return {width, kSymbolSize + 6};
}

void MeetingNotesButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = symbolColor();
    const QRectF symbolBox(2, (height() - kSymbolSize) / 2.0, kSymbolSize, kSymbolSize);
    NotesSymbolView::paint(painter, symbolName(), symbolBox, color);
    const QString elapsed = elapsedText();
    if (elapsed.isEmpty())
        return;
    // The same font as sizeHint() measures with; another one could cut the time off.
    painter.setFont(NotesTextStyles::monospacedCaption(font()));
    painter.setPen(color);
    const QRectF textBox(symbolBox.right() + kSpacing, 0, width() - symbolBox.right() - kSpacing, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, elapsed);
}

void MeetingNotesButton::onClicked()
{
    if (!m_model || !m_coordinator)
        return;
    // Finishing comes before the backend check, so a running recording can be ended even if the
    // backend is no longer available.
    if (finishable())
        m_model->setShowMeetingFinishConfirm(true);
    else if (m_coordinator->state().notesBackendAvailable)
        m_model->setShowMeetingStartConfirm(true);
    else
        m_model->showMeetingError(NoteTakerError::notConfigured().description(), false);
}

// Runs on every change of the state or the model, so its steps have to be repeatable: the popover
// and the dialog are opened only when they are not already visible.
void MeetingNotesButton::sync()
{
    const NoteTakerProgress p = progress();
    const bool recording = p.state.kind == NoteTakerState::Kind::recording;
    const bool finish = finishable();
    setEnabled(p.state.kind != NoteTakerState::Kind::processing);
    setToolTip(finish ? QStringLiteral("Finish meeting notes")
                      : QStringLiteral("Take meeting notes (Zoom or YouTube)"));
    if (recording)
        setAccessibleName(QStringLiteral("Recording, ") + ChunkNotesAssembler::mmss(p.elapsedSeconds) +
                          QStringLiteral(". Finish meeting notes"));
    else
        setAccessibleName(finish ? QStringLiteral("Finish meeting notes") : QStringLiteral("Take meeting notes"));
    // The elapsed time appears, grows and disappears with the recording, so the layout has to ask
    // for the size hint again.
    updateGeometry();
    update();
    syncPopover();
    syncFinishDialog();
}

void MeetingNotesButton::syncPopover()
{
    const bool wanted = m_model && m_model->showMeetingStartConfirm();
    if (!wanted) {
        if (m_popover && m_popover->isVisible())
            m_popover->hide();
        return;
    }
    if (!m_popover) {
        m_popover = new MeetingSourcePopover(m_coordinator, m_model, this);
        // The returned task is not kept; the coroutine runs on without it and reports a failure
        // through the model.
        connect(m_popover, &MeetingSourcePopover::startRequested, this, [this] { startMeetingNotes(); });
    }
    m_popover->sync();
    // Placing and refreshing happen once per opening, while the sync() above runs on each pass as
    // long as the popover is wanted. The popover appears at once with the availability known so
    // far, and the refresh may change the selection afterwards.
    if (!m_popover->isVisible()) {
        m_popover->placeUnderAnchor();
        m_popover->show();
        refreshAvailability();
    }
}

void MeetingNotesButton::refreshAvailability()
{
    // The pointers are passed as parameters, not captured. Captures would live in this temporary
    // lambda, which is destroyed at the end of the statement, while the coroutine may still be
    // waiting; parameters are copied into its frame.
    [](QPointer<AppCoordinator> coordinator, QPointer<ChatOverlayModel> model) -> QCoro::Task<void> {
        if (!coordinator)
            co_return;
        auto refreshing = coordinator->refreshMeetingTargetAvailability();
        co_await refreshing;
        if (!coordinator || !model)
            co_return;
        // The target is read after the await, so a choice made during the refresh is the one being
        // tested.
        model->setMeetingTarget(
            choiceAfterAvailability(model->meetingTarget(), coordinator->state().meetingTargetAvailability));
    }(m_coordinator, m_model);
}

void MeetingNotesButton::syncFinishDialog()
{
    const bool wanted = m_model && m_model->showMeetingFinishConfirm();
    if (!wanted) {
        // The flag was cleared elsewhere, so the dialog closes as if cancelled; rejecting it still
        // runs the finished handler.
        if (m_finishDialog && m_finishDialog->isVisible())
            m_finishDialog->reject();
        return;
    }
    if (!m_finishDialog)
        m_finishDialog = makeFinishDialog();
    // open() returns at once, unlike exec(); the answer arrives through the finished signal.
    if (!m_finishDialog->isVisible())
        m_finishDialog->open();
}

QDialog* MeetingNotesButton::makeFinishDialog()
{
    auto* dialog = new ConfirmationDialog(QStringLiteral("Finish notes?"), QString(), this);
    QPushButton* finish = dialog->addButton(QStringLiteral("Finish now"), ConfirmationDialog::Role::normal);
    QPushButton* discard =
        dialog->addButton(QStringLiteral("Discard recording"), ConfirmationDialog::Role::destructive);
    // Escape and the window's close button mean the same as "Continue recording".
    dialog->addButton(QStringLiteral("Continue recording"), ConfirmationDialog::Role::cancel);
    dialog->setDefaultButton(finish);
    connect(dialog, &QDialog::finished, this, [this, dialog, finish, discard] {
        // Cleared before anything else: while the flag is set, the next sync() would find the
        // dialog hidden and open it again.
        if (m_model)
            m_model->setShowMeetingFinishConfirm(false);
        const QAbstractButton* clicked = dialog->clickedButton();
        // With neither button clicked nothing is stopped and the recording goes on.
        if (clicked == finish || clicked == discard)
            runStop(m_stop, clicked == discard, m_coordinator, m_model);
    });
    return dialog;
}

MeetingNotesStatusStrip::MeetingNotesStatusStrip(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator), m_model(model)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 6);
    layout->setSpacing(0);
    // Starts collapsed, because sync() touches visibility and height only when the item, its text
    // or the permission flag changes.
    setHidden(true);
    setMaximumHeight(0);
    if (coordinator)
        connect(&coordinator->state(), &CoordinatorState::changed, this, &MeetingNotesStatusStrip::sync);
    if (model)
        connect(model, &ChatOverlayModel::changed, this, &MeetingNotesStatusStrip::sync);
    sync();
}

// Picks the single item to show, the most pressing first. A tab mismatch hides a stall, for
// example, and a model error hides everything else. A failed note taker counts only while capture
// is still running; after that its message is not shown from here.
MeetingNotesStatusStrip::Item MeetingNotesStatusStrip::itemFor(const ChatOverlayModel& model,
                                                               const NoteTakerProgress& progress, bool capturing)
{
    if (model.meetingError())
        return Item::error;
    if (capturing && progress.state.kind == NoteTakerState::Kind::failed)
        return Item::captureFailed;
    if (progress.isTabMismatched)
        return Item::tabMismatch;
    if (progress.isStalled)
        return Item::stalled;
    if (progress.state.kind == NoteTakerState::Kind::processing)
        return Item::summarizing;
    return Item::none;
}

void MeetingNotesStatusStrip::clearItem()
{
    // Deleting the content also takes it out of the layout. The other pointers refer to it or to
    // widgets placed in it, so they are cleared together with it.
    delete m_content;
    m_content = nullptr;
    m_banner = nullptr;
    m_openSettings = nullptr;
    m_summarizing = nullptr;
}

void MeetingNotesStatusStrip::sync()
{
    if (!m_model)
        return;
    const NoteTakerProgress progress = m_coordinator ? m_coordinator->state().notesProgress : NoteTakerProgress();
    const Item item = itemFor(*m_model, progress, m_coordinator && m_coordinator->state().notesCapturing);
    QString text;
    bool needsPermission = false;
    switch (item) {
    case Item::error:
        // The dereference relies on itemFor() returning error only when the model has an error
        // text.
        text = *m_model->meetingError();
        needsPermission = m_model->meetingErrorNeedsPermission();
        break;
    case Item::captureFailed:
        text = progress.state.message;
        break;
    case Item::tabMismatch:
        text = QStringLiteral("YouTube tab no longer frontmost in the captured window");
        break;
    case Item::stalled:
        // Named after Zoom whatever the source.
        text = QStringLiteral("Capture stalled — un-minimize the Zoom window");
        break;
    case Item::summarizing:
        // For chunk 2 of 5 this reads "Summarizing 2/5…".
        text = QStringLiteral("Summarizing %1/%2…").arg(progress.state.chunk).arg(progress.state.of);
        break;
    case Item::none:
        break;
    }
    // Most of the state behind a change does not concern the strip, so an equal result leaves the
    // widgets alone. The permission flag is compared too, because the same text may come with or
    // without the settings button.
    if (item == m_item && text == m_shownText && needsPermission == m_shownNeedsPermission)
        return;
    // The progress row keeps its spinner; only its numbers change.
    if (item == Item::summarizing && m_item == Item::summarizing && m_summarizing) {
        m_summarizing->setText(text);
        m_shownText = text;
        return;
    }
    // A change of item or banner text rebuilds the content from scratch; what is now shown is
    // recorded for the next comparison.
    clearItem();
    m_item = item;
    m_shownText = text;
    m_shownNeedsPermission = needsPermission;

    switch (item) {
    case Item::none:
        break;
    case Item::captureFailed:
        m_banner = new DarorBanner(DarorBanner::Role::error, text, nullptr, this);
        m_content = m_banner;
        break;
    case Item::error: {
        QWidget* actions = nullptr;
        if (needsPermission) {
            m_openSettings = new QPushButton(QStringLiteral("Open Settings"));
            m_openSettings->setFlat(true);
            m_openSettings->setCursor(Qt::PointingHandCursor);
            m_openSettings->setFont(NotesTextStyles::callout(m_openSettings->font()));
            connect(m_openSettings, &QPushButton::clicked, this, [this] {
                if (m_coordinator)
                    m_coordinator->permissions().openScreenCaptureSettings();
            });
            actions = m_openSettings;
        }
        m_banner = new DarorBanner(DarorBanner::Role::error, text, actions, this);
        m_content = m_banner;
        break;
    }
    case Item::tabMismatch:
    case Item::stalled:
        m_banner = new DarorBanner(DarorBanner::Role::warning, text, nullptr, this);
        m_content = m_banner;
        break;
    case Item::summarizing: {
        m_content = new QWidget(this);
        auto* row = new QHBoxLayout(m_content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* spinner = new QProgressBar(m_content);
        // An empty range turns the progress bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(36, 8);
        row->addWidget(spinner, 0, Qt::AlignVCenter);
        m_summarizing = new QLabel(text, m_content);
        m_summarizing->setFont(NotesTextStyles::caption(m_summarizing->font()));
        NotesTextStyles::makeSecondary(m_summarizing);
        row->addWidget(m_summarizing, 0, Qt::AlignVCenter);
        row->addStretch(1);
        break;
    }
    }
    if (m_content)
        layout()->addWidget(m_content);
    // Nothing to report: no room taken. A strip without a parent is shown by whoever shows it.
    setMaximumHeight(m_content ? QWIDGETSIZE_MAX : 0);
    // Hiding is allowed in either case, but setHidden(false) on a strip without a parent would
    // open it as a window of its own.
    if (parentWidget() || !m_content)
        setHidden(!m_content);
    updateGeometry();
}
