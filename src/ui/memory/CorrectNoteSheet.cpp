/*
 * Builds the fixed-size dialog for rewriting a note and keeps one such correction going at a time.
 * NoteCorrection::start opens the sheet and wires its callbacks; each edit then passes from the
 * editor through onTextChanged into m_text, so the text can be read without the dialog. Save just
 * runs the handler given to start, which has to call close() itself, while Cancel and a dismissed
 * dialog both lead to close(). m_note and m_sheet are set by start and cleared together by close.
 */
#include "memory/CorrectNoteSheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/ProminentButton.h"
#include "meetings/NotesTextStyles.h"
#include "memory/MemorySheets.h"
#include "theme/Theme.h"
#include "util/Text.h"

CorrectNoteSheet::Wording CorrectNoteSheet::reviewWording()
{
    return {QStringLiteral("Correct this memory"),
            QStringLiteral("Your version replaces it and is kept as your own words — it outranks older memories."), 230,
            false};
}

CorrectNoteSheet::Wording CorrectNoteSheet::inspectorWording()
{
    return {QStringLiteral("Correct this note"),
            QStringLiteral("Your correction replaces the note and is preserved verbatim as an explicit user "
                           "statement — it outranks older notes."),
            220, true};
}

bool CorrectNoteSheet::canSave(const QString& text)
{
    return !Text::trimmed(text).isEmpty();
}

CorrectNoteSheet::CorrectNoteSheet(const Wording& wording, const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(wording.title);
    setFixedSize(420, wording.height);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    m_title = new QLabel(wording.title, this);
    m_title->setFont(NotesTextStyles::headline(font()));
    column->addWidget(m_title);
    auto* help = new QLabel(wording.help, this);
    help->setWordWrap(true);
    help->setFont(NotesTextStyles::caption(font()));
    NotesTextStyles::makeSecondary(help);
    column->addWidget(help);

    m_editor = new QPlainTextEdit(this);
    // The text goes in before textChanged is connected, so filling the editor reports no edit. For
    // the same reason the Save button needs its first state set by hand further down.
    m_editor->setPlainText(text);
    m_editor->setMinimumHeight(80);
    m_editor->setTabChangesFocus(true);
    // Has to be stored before styleEditor() runs, which reads it to decide whether to fill the
    // field.
    m_outlined = wording.outlinedEditor;
    styleEditor();
    column->addWidget(m_editor, 1);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_save = new ProminentButton(QStringLiteral("Save correction"), this);
    m_save->setAutoDefault(false);
    m_save->setEnabled(canSave(text));
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString current = m_editor->toPlainText();
        m_save->setEnabled(canSave(current));
        if (onTextChanged)
            onTextChanged(current);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (onCancel)
            onCancel();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        // The text is checked again at the click, and an unset handler is skipped because calling
        // an empty std::function throws.
        if (canSave(m_editor->toPlainText()) && onSave)
            onSave();
    });
}

void CorrectNoteSheet::styleEditor()
{
    // The style draws the editor as a field with an edge that reads; an outlined one keeps the palette's base colour,
    // a filled one is on the alternate surface.
    if (m_outlined)
        return;
    const QColor fill = ZezerEzudu::surfaceAlt().resolve(Theme::appearanceOf(this));
    if (m_editor->palette().color(QPalette::Base) == fill)
        return;
    QPalette field = m_editor->palette();
    // All three groups get the fill, so the field keeps its colour when the window loses focus or
    // the editor is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        field.setColor(group, QPalette::Base, fill);
    m_editor->setPalette(field);
}

void CorrectNoteSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The sheet takes its window's theme when it shows, after it was made.
    if (event->type() == QEvent::PaletteChange)
        styleEditor();
}

QString CorrectNoteSheet::text() const
{
    return m_editor->toPlainText();
}

void NoteCorrection::start(const MemoryNote& note, const CorrectNoteSheet::Wording& wording, QWidget* parent,
                           std::function<void()> save)
{
    // Ends any earlier correction first; run later, it would clear the note stored below.
    close();
    m_text = note.text;
    m_note = note;
    auto* sheet = new CorrectNoteSheet(wording, m_text, parent);
    sheet->onTextChanged = [this](const QString& text) { m_text = text; };
    sheet->onCancel = [this] { close(); };
    sheet->onSave = std::move(save);
    m_sheet = sheet;
    // The sheet is compared because an older one may report its end after a newer one has opened,
    // and that must not close the newer correction.
    MemorySheets::present(sheet, [this, sheet] {
        if (m_sheet == sheet)
            close();
    });
}

void NoteCorrection::close()
{
    m_note.reset();
    if (CorrectNoteSheet* sheet = m_sheet) {
        // Cleared before reject(), so the callback given to present no longer matches this sheet
        // and does not call close() again. m_text keeps its last value.
        m_sheet = nullptr;
        sheet->reject();
    }
}
