/*
 * Shows file dialogs without blocking and hands back one path or nothing. Each choose method
 * configures a dialog from makeDialog, then present ties its finished signal to the callback and
 * opens it. The coroutine methods go through the same virtual choose methods by way of answerOf,
 * which turns the callback into a future to await, so another implementation of the interface gets
 * them too.
 */
#include "blocks/FilePanels.h"

#include <QFileDialog>
#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

#include <QCoroFuture>

namespace {

QFileDialog* makeDialog(QWidget* parent, const QStringList& mimeTypes)
{
    auto* dialog = new QFileDialog(parent);
    // The dialog deletes itself once closed, so no caller keeps or frees the pointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (!mimeTypes.isEmpty())
        dialog->setMimeTypeFilters(mimeTypes);
    return dialog;
}

void present(QFileDialog* dialog, FilePanels::Answer done)
{
    // The dialog is also the connection's context: destroyed before it finishes, it takes the
    // callback with it uncalled, which is what ends the wait in answerOf.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
            done(std::nullopt);
        else
            done(chosen.first());
    });
    dialog->open();
}

} // namespace

void DialogFilePanels::chooseFileToOpen(QWidget* parent, const QStringList& mimeTypes, Answer done)
{
    QFileDialog* dialog = makeDialog(parent, mimeTypes);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    present(dialog, std::move(done));
}

void DialogFilePanels::chooseFileToSave(QWidget* parent, const QString& suggestedName, const QStringList& mimeTypes,
                                        Answer done)
{
    QFileDialog* dialog = makeDialog(parent, mimeTypes);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    present(dialog, std::move(done));
}

void DialogFilePanels::chooseFolder(QWidget* parent, const QString& prompt, Answer done)
{
    QFileDialog* dialog = makeDialog(parent, {});
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setLabelText(QFileDialog::Accept, prompt);
    present(dialog, std::move(done));
}

namespace {

// The answer holds the only promise: a panel dropped unanswered cancels it, and the wait ends with nothing.
QCoro::Task<std::optional<QString>> answerOf(std::function<void(FilePanels::Answer)> ask)
{
    auto chosen = std::make_shared<std::optional<QString>>();
    // Shared because std::function needs a callable it can copy, and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> answered = promise->future();
    promise->start();
    ask([promise, chosen](std::optional<QString> path) {
        *chosen = std::move(path);
        promise->finish();
    });
    // Gives up the coroutine's own reference; if it were kept through the wait, a dropped callback
    // could not cancel the future and the coroutine would stay suspended.
    promise.reset();
    co_await answered;
    co_return *chosen;
}

} // namespace

QCoro::Task<std::optional<QString>> FilePanels::fileToSave(QWidget* parent, QString suggestedName,
                                                           QStringList mimeTypes)
{
    return answerOf([this, parent, suggestedName, mimeTypes](Answer done) {
        chooseFileToSave(parent, suggestedName, mimeTypes, std::move(done));
    });
}

QCoro::Task<std::optional<QString>> FilePanels::folder(QWidget* parent, QString prompt)
{
    return answerOf([this, parent, prompt](Answer done) { chooseFolder(parent, prompt, std::move(done)); });
}
