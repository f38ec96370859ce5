#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Shows a folder in the desktop's file manager through the desktop's opener: xdg-open, or where it is missing the
// opener of the session's own desktop as XDG_CURRENT_DESKTOP names it (gio on GNOME, kde-open on KDE), started
// detached with an argument list, never through a shell. Where none is installed the caller says where the folder
// is; the log says why once per run (Qt's own opener would warn at every attempt).
namespace FolderOpener {

// The absolute path of an installed program, or empty.
using FindProgram = std::function<QString(const QString& name)>;

struct Command
{
    QString program;
    QStringList arguments;
    friend bool operator==(const Command&, const Command&) = default;
};

// What opens `folder`; nothing when no opener is installed.
std::optional<Command> command(const QString& folder, const QString& currentDesktop, const FindProgram& find);

// Opens `folder` for this session ($XDG_CURRENT_DESKTOP, the PATH); false when no opener is installed or it could
// not be started.
bool open(const QString& folder);

} // namespace FolderOpener
