#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <QCoroTask>

class QWidget;

// Open and save panels behind an interface, so screens can be tested without a blocking dialog. Each panel is
// window-modal over `parent` and answers once through `done`: the chosen path, or nothing when cancelled.
class FilePanels
{
public:
    using Answer = std::function<void(std::optional<QString>)>;

    virtual ~FilePanels() = default;

    // One existing file of the given MIME types.
    virtual void chooseFileToOpen(QWidget* parent, const QStringList& mimeTypes, Answer done) = 0;
    // A file to write, the name field starting as `suggestedName`.
    virtual void chooseFileToSave(QWidget* parent, const QString& suggestedName, const QStringList& mimeTypes,
                                  Answer done) = 0;
    // One existing folder, the accept button reading `prompt`.
    virtual void chooseFolder(QWidget* parent, const QString& prompt, Answer done) = 0;

    // chooseFileToSave for a coroutine: the chosen path, or nothing when cancelled or when the panel goes away
    // without an answer.
    QCoro::Task<std::optional<QString>> fileToSave(QWidget* parent, QString suggestedName, QStringList mimeTypes);
    // chooseFolder for a coroutine, answered the same way.
    QCoro::Task<std::optional<QString>> folder(QWidget* parent, QString prompt);
};

// The desktop's file dialogs, opened with open() so no nested event loop runs.
class DialogFilePanels : public FilePanels
{
public:
    void chooseFileToOpen(QWidget* parent, const QStringList& mimeTypes, Answer done) override;
    void chooseFileToSave(QWidget* parent, const QString& suggestedName, const QStringList& mimeTypes,
                          Answer done) override;
    void chooseFolder(QWidget* parent, const QString& prompt, Answer done) override;
};
