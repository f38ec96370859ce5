#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "meetings/NotesMarkdown.h"

class QLabel;

// Draws meeting notes line by line: headings, bullets with a "•", plain lines and small gaps for blank lines. Text
// is shown verbatim; bullets and plain lines can be selected.
class NotesMarkdownText : public QWidget
{
    Q_OBJECT

public:
    explicit NotesMarkdownText(QString markdown, QWidget* parent = nullptr);

    const QString& markdown() const { return m_markdown; }
    // One row per parsed line, in order; the label holding a row's text (null for a blank line).
    qsizetype rowCount() const { return m_rows.size(); }
    QWidget* row(qsizetype index) const { return m_rows.at(index); }
    QLabel* rowText(qsizetype index) const { return m_rowTexts.at(index); }

private:
    QString m_markdown;
    QList<QWidget*> m_rows;
    QList<QLabel*> m_rowTexts;
};
