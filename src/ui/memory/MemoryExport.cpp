#include "memory/MemoryExport.h"

#include <QSaveFile>

#include "coordinator/AppCoordinator.h"
#include "memory/SavePanel.h"
#include "util/Log.h"

namespace MemoryExport {

QCoro::Task<Outcome> run(AppCoordinator* coordinator, SavePanel* panel)
{
    // The whole text is gathered before the panel opens.
    const QString text = coordinator->exportMemoryText();
    auto choosing = panel->chooseSaveLocation(proposedName);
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
    const QByteArray bytes = text.toUtf8();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Owner-only before any byte is written; the rename keeps the temporary file's mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace MemoryExport
