#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

#include "memory/MemoryNote.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// Rewrites one note in the user's own words. The sheet only edits the text and reports "Save correction" and
// "Cancel"; the window that opened it decides what they do. Save is possible only while the trimmed text is not
// empty.
class CorrectNoteSheet : public QDialog
{
    Q_OBJECT

public:
    // Each window keeps its own words and size.
    struct Wording
    {
        QString title;
        QString help;
        int height = 230;
        // The editor on the card surface instead of the alternate one.
        bool outlinedEditor = false;
    };
    static Wording reviewWording();
    static Wording inspectorWording();

    CorrectNoteSheet(const Wording& wording, const QString& text, QWidget* parent = nullptr);

    // True when the text, trimmed of whitespace and newlines at both ends, is not empty.
    static bool canSave(const QString& text);

    QString text() const;
    QLabel* titleLabel() const { return m_title; }
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

    std::function<void(const QString&)> onTextChanged;
    std::function<void()> onSave;
    std::function<void()> onCancel;

protected:
    void changeEvent(QEvent* event) override;

private:
    // The editor's field, in the colours of the sheet's theme.
    void styleEditor();

    bool m_outlined = false;
    QLabel* m_title;
    QPlainTextEdit* m_editor;
    QPushButton* m_save;
    QPushButton* m_cancel;
};

// One window's correction of a note: the sheet is open exactly while `note` is set, and its text follows the
// editor. What saving does (and in which order it closes) is the window's to decide.
class NoteCorrection
{
public:
    const std::optional<MemoryNote>& note() const { return m_note; }
    const QString& text() const { return m_text; }
    CorrectNoteSheet* sheet() const { return m_sheet; }

    // Opens a sheet over `parent` for `note`, closing one already open; "Save correction" runs `save`.
    void start(const MemoryNote& note, const CorrectNoteSheet::Wording& wording, QWidget* parent,
               std::function<void()> save);
    void close();

private:
    std::optional<MemoryNote> m_note;
    QString m_text;
    QPointer<CorrectNoteSheet> m_sheet;
};
