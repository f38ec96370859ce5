#include "blocks/FilePanels.h"

#include <QFileDialog>

namespace {

QFileDialog* makeDialog(QWidget* parent, const QStringList& mimeTypes)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (!mimeTypes.isEmpty())
        dialog->setMimeTypeFilters(mimeTypes);
    return dialog;
}

void present(QFileDialog* dialog, FilePanels::Answer done)
{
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
