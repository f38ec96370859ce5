#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include <qcoro/qcorotask.h>

#include "meetings/CaptureTarget.h"
#include "meetings/NoteTakerState.h"

class AppCoordinator;
class ChatOverlayModel;
class DarorBanner;
class MeetingSourcePopover;
class QDialog;
class QLabel;
class QPushButton;

// The header's meeting-notes button. Its look follows the note taker: a red record symbol with the running mm:ss
// while recording (without the time once the capture failed and the meeting waits to be finished), else a camera,
// disabled while a chunk is summarised. A click opens the finish dialog while a meeting is recorded or waits to be
// finished, else the source popover (or reports that the notes service is not configured). Both are presented
// while the overlay model's flags say so.
class MeetingNotesButton : public QAbstractButton
{
    Q_OBJECT

public:
    using StartCommand = std::function<QCoro::Task<void>(CaptureTarget)>;
    using StopCommand = std::function<QCoro::Task<void>(bool discard)>;

    // What a failed start shows in the status strip.
    struct StartFailure
    {
        QString text;
        bool needsPermission = false;
    };

    MeetingNotesButton(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);

    // Starts a recording of the model's chosen source; a failure becomes the model's meeting error.
    QCoro::Task<void> startMeetingNotes();
    // Replaces the coordinator's start and stop commands (tests script failures and watch the choices).
    void setCommands(StartCommand start, StopCommand stop);

    static StartFailure startFailureFor(const std::exception& error);
    // The source after the availability map arrived: an unavailable choice moves to Zoom unless Zoom is known to be
    // unavailable, else to YouTube when it is known to be available, else it stays.
    static CaptureTarget choiceAfterAvailability(CaptureTarget current, const std::map<CaptureTarget, bool>& map);

    // "record.circle" while recording or waiting to be finished, else "video".
    QString symbolName() const;
    QColor symbolColor() const;
    // The running mm:ss while recording, else empty.
    QString elapsedText() const;
    // Present while open (or after it was opened once).
    MeetingSourcePopover* popover() const { return m_popover; }
    QDialog* finishDialog() const { return m_finishDialog; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onClicked();
    void sync();
    void syncPopover();
    void syncFinishDialog();
    void refreshAvailability();
    QDialog* makeFinishDialog();
    NoteTakerProgress progress() const;
    // Recording, or a failed capture that only a finish ends.
    bool finishable() const;

    QPointer<AppCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    StartCommand m_start;
    StopCommand m_stop;
    MeetingSourcePopover* m_popover = nullptr;
    QDialog* m_finishDialog = nullptr;
};

// The strip under the header: at most one of the meeting error (with "Open Settings" when the error asks for the
// permission), the failed capture's message while that meeting waits to be finished, the lost-tab warning, the
// stall warning or the summarizing row, in that order of precedence. Hidden and taking no room when there is
// nothing to report.
class MeetingNotesStatusStrip : public QWidget
{
    Q_OBJECT

public:
    enum class Item
    {
        none,
        error,
        captureFailed,
        tabMismatch,
        stalled,
        summarizing
    };

    MeetingNotesStatusStrip(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* parent = nullptr);

    // capturing: the note taker still holds the capture.
    static Item itemFor(const ChatOverlayModel& model, const NoteTakerProgress& progress, bool capturing);

    Item item() const { return m_item; }
    // The banner of an error or warning; null otherwise.
    DarorBanner* banner() const { return m_banner; }
    QPushButton* openSettingsButton() const { return m_openSettings; }
    // The summarizing row's text; null otherwise.
    QLabel* summarizingLabel() const { return m_summarizing; }

private:
    void sync();
    void clearItem();

    QPointer<AppCoordinator> m_coordinator;
    QPointer<ChatOverlayModel> m_model;
    Item m_item = Item::none;
    QString m_shownText;
    bool m_shownNeedsPermission = false;
    QWidget* m_content = nullptr;
    DarorBanner* m_banner = nullptr;
    QPushButton* m_openSettings = nullptr;
    QLabel* m_summarizing = nullptr;
};
