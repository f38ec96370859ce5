#pragma once

#include <QString>

#include <optional>

#include <QCoroTask>

class AppCoordinator;
class FilePanels;
class QWidget;

// "Export…": the coordinator's export text, then a save panel, then an atomic UTF-8 write readable by the owner
// only. A failed write is logged and reported; a cancelled panel writes nothing and says nothing.
namespace MemoryExport {

inline const QString proposedName = QStringLiteral("tobbin-buddy-memory.txt");

struct Outcome
{
    enum class Kind
    {
        written,
        cancelled,
        failed
    };
    Kind kind = Kind::cancelled;
    QString path;
    // The readable error of a failed write.
    QString error;
};

// The save panel opens over `parent`.
QCoro::Task<Outcome> run(AppCoordinator* coordinator, FilePanels* panels, QWidget* parent);
// Replaces the file at `path` with `text` whole; the error when it cannot.
std::optional<QString> write(const QString& path, const QString& text);

} // namespace MemoryExport
