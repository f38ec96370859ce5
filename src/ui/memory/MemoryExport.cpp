#include "memory/MemoryExport.h"

#include "coordinator/AppCoordinator.h"
#include "blocks/FilePanels.h"
#include "storage/AtomicFile.h"
#include "util/Log.h"

namespace MemoryExport {

QCoro::Task<Outcome> run(AppCoordinator* coordinator, FilePanels* panels, QWidget* parent)
{
    // The whole text is gathered before the panel opens.
    const QString text = coordinator->exportMemoryText();
    auto choosing = panels->fileToSave(parent, proposedName, {});
    const std::optional<QString> path = co_await choosing;
    Outcome outcome;
    if (!path || path->isEmpty())
        co_return outcome;
    outcome.path = *path;
    if (const std::optional<QString> error = write(*path, text)) {
        Log::daror(QStringLiteral("failed to export memory: ") + *error);
        outcome.kind = Outcome::Kind::failed;
        outcome.error = *error;
    } else {
        outcome.kind = Outcome::Kind::written;
    }
    co_return outcome;
}

std::optional<QString> write(const QString& path, const QString& text)
{
    // Owner-only before any byte is written; the rename keeps the temporary file's mode.
    QString error;
    if (!AtomicFile::write(path, text.toUtf8(), &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return error;
    return std::nullopt;
}

} // namespace MemoryExport
