/*
 * Asks for a save path by showing a file dialog and suspending the coroutine until the dialog
 * finishes, with no value returned on cancel.
 */
#include "memory/FileDialogSavePanel.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

QCoro::Task<std::optional<QString>> FileDialogSavePanel::chooseSaveLocation(QString proposedName)
{
    // Becomes null if the dialog is destroyed during the wait, and the selection is then not read.
    QPointer<QFileDialog> dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(proposedName);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<QString> chosen;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().constFirst();
    co_return chosen;
}
