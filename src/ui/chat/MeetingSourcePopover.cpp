/*
 * Builds the popup that confirms a recording and keeps it in step with the model and the
 * coordinator. A click on a source writes only to the model; sync() then reads the choice back and
 * sets the texts, enabled states and visibility from it. Nothing here listens for changes in
 * either object, so the owner has to call sync() after them, and placeUnderAnchor() to position
 * the popup. Both buttons and hiding clear the model's start flag, while the recording itself is
 * left to whoever receives startRequested().
 */
#include "chat/MeetingSourcePopover.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "blocks/SegmentButton.h"
#include "chat/ChatOverlayModel.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorState.h"
#include "meetings/MeetingCaptureError.h"
#include "meetings/NotesTextStyles.h"
#include "theme/Theme.h"

namespace {

// Wraps, because the popup's width is fixed: with 16 px margins on both sides at most 300 - 32 =
// 268 px remain, so a long notice has to grow downwards. The parent owns the label.
QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(NotesTextStyles::caption(label->font()));
    label->setWordWrap(true);
    NotesTextStyles::makeSecondary(label);
    return label;
}

} // namespace

MeetingSourcePopover::MeetingSourcePopover(AppCoordinator* coordinator, ChatOverlayModel* model, QWidget* anchor)
    : QFrame(anchor, Qt::Popup), m_coordinator(coordinator), m_model(model), m_anchor(anchor)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popoverWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* sources = new QHBoxLayout;
    sources->setSpacing(6);
    sources->addWidget(captionLabel(QStringLiteral("Source:"), this), 0, Qt::AlignVCenter);
    for (CaptureTarget target : CaptureTargets::allCases()) {
        auto* segment = new SegmentButton(CaptureTargets::pickerTitle(target), SegmentButton::Look{false}, this);
        QFont font = NotesTextStyles::caption(segment->font());
        font.setWeight(QFont::Medium);
        segment->setFont(font);
        // The target is captured by value, since the loop variable is gone by the time a click
        // arrives.
        connect(segment, &QAbstractButton::clicked, this, [this, target] {
            if (m_model)
                m_model->setMeetingTarget(target);
        });
        m_segments[target] = segment;
        sources->addWidget(segment, 0, Qt::AlignVCenter);
    }
    sources->addStretch(1);
    column->addLayout(sources);

    m_question = new QLabel(this);
    m_question->setFont(NotesTextStyles::headline(font()));
    m_question->setWordWrap(true);
    column->addWidget(m_question);
    column->addWidget(captionLabel(QStringLiteral("Recording calls may require notifying participants."), this));
    m_youtubeNotice = captionLabel(QStringLiteral("The YouTube tab must stay frontmost in its window. Audio from other "
                                                  "tabs in the same browser will be included."),
                                   this);
    column->addWidget(m_youtubeNotice);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_start->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->setShowMeetingStartConfirm(false);
    });
    // Availability only limits which source can be picked; "Start" is disabled only for a source that is an
    // excluded application's.
    connect(m_start, &QPushButton::clicked, this, [this] {
        // The flag is cleared before the signal, so receivers of startRequested() already find the
        // confirmation ended.
        if (m_model)
            m_model->setShowMeetingStartConfirm(false);
        Q_EMIT startRequested();
    });
    // Has to come last: sync() uses the segments, the question, the notice and the start button
    // without null checks.
    sync();
}

void MeetingSourcePopover::sync()
{
    if (!m_model)
        return;
    const CaptureTarget chosen = m_model->meetingTarget();
    // Without a coordinator this map and the one of excluded applications are empty, so every
    // source can be picked and "Start" is enabled.
    const std::map<CaptureTarget, bool> availability =
        m_coordinator ? m_coordinator->state().meetingTargetAvailability : std::map<CaptureTarget, bool>();
    for (const auto& [target, segment] : m_segments) {
        // Checking from code emits toggled but not clicked, so this does not write back to the
        // model.
        segment->setChecked(target == chosen);
        // A source the map does not know stays selectable.
        const auto known = availability.find(target);
        // With a map of only {zoomMeeting: false}, the Zoom segment is disabled and the YouTube
        // one stays enabled.
        segment->setEnabled(known == availability.end() || known->second);
        segment->update();
    }
    const std::map<CaptureTarget, QString> excluded =
        m_coordinator ? m_coordinator->state().meetingTargetExcludedApps : std::map<CaptureTarget, QString>();
    const auto excludedApp = excluded.find(chosen);
    if (excludedApp != excluded.end())
        m_question->setText(MeetingCaptureError::excludedAppMessage(excludedApp->second));
    else
        m_question->setText(chosen == CaptureTarget::zoomMeeting
                                ? QStringLiteral("Record this Zoom window and take notes?")
                                : QStringLiteral("Record this YouTube tab and take notes?"));
    const bool startable = excludedApp == excluded.end();
    m_start->setEnabled(startable);
    m_youtubeNotice->setVisible(chosen == CaptureTarget::youtubeTab);

    // A disabled "Start" takes the style's own disabled look.
    const QColor accent = Theme::accentFill(this);
    m_start->setStyleSheet(startable ? QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                                      "border-radius: 6px; padding: 4px 14px; }")
                                           .arg(accent.name(), Theme::textOn(accent).name())
                                     : QString());
    // The question's length and the notice's visibility change the height needed.
    adjustSize();
}

void MeetingSourcePopover::placeUnderAnchor()
{
    adjustSize();
    const QPoint bottomCentre = m_anchor->mapToGlobal(QPoint(m_anchor->width() / 2, m_anchor->height()));
    QPoint topLeft(bottomCentre.x() - popoverWidth / 2, bottomCentre.y());
    if (const QScreen* screen = m_anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is left + width - 1, hence the + 1: on an area from 0 to 1919 the largest
        // x is 1919 - 300 + 1 = 1620. The inner max keeps the upper bound from falling below the
        // lower on an area narrower than the popup, which std::clamp does not allow.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popoverWidth + 1)));
    }
    move(topLeft);
}

void MeetingSourcePopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Closed by a click elsewhere, Escape, "Cancel" or "Start": the confirmation is over.
    if (m_model)
        m_model->setShowMeetingStartConfirm(false);
}
