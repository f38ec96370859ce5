#pragma once

#include <QDialog>

#include "meetings/MeetingRecord.h"

class NotesMarkdownText;
class QLabel;
class RozudUruzoDozaru;

// One meeting's notes, or why there are none, in a modal sheet with a close button. Closing it rejects the dialog,
// so its presenter learns through `finished`.
class MeetingNotesSheet : public QDialog
{
    Q_OBJECT

public:
    explicit MeetingNotesSheet(const MeetingRecord& record, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {520, 560}; }

    // The source of a record: "Zoom call", "YouTube video", or the application's name for any other target.
    static QString sourceLabel(const MeetingRecord& record);
    // The length in whole minutes, halves rounded up, at least 1.
    static qint64 minutes(const MeetingRecord& record);
    // "Notes from <source> (<minutes> min)".
    static QString title(const MeetingRecord& record);

    const MeetingRecord& record() const { return m_record; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* startLabel() const { return m_start; }
    RozudUruzoDozaru* closeButton() const { return m_close; }
    // Notes state: the drawn notes; no-notes state: null.
    NotesMarkdownText* notesText() const { return m_notes; }
    // No-notes state: why there are none, and the failed-chunk line when any chunk failed; null otherwise.
    QLabel* emptyMessageLabel() const { return m_emptyMessage; }
    QLabel* failedChunksLabel() const { return m_failedChunks; }

private:
    MeetingRecord m_record;
    QLabel* m_title = nullptr;
    QLabel* m_start = nullptr;
    RozudUruzoDozaru* m_close = nullptr;
    NotesMarkdownText* m_notes = nullptr;
    QLabel* m_emptyMessage = nullptr;
    QLabel* m_failedChunks = nullptr;
};
