/*
 * Picks a program that can open a folder and starts it detached. The choice is kept apart from the
 * launch: command works from the folder, desktop name and lookup it is given, while open passes it
 * the real environment and a PATH search, then starts the result and logs a failure.
 */
#include "blocks/FolderOpener.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

#include "util/Log.h"

namespace FolderOpener {

std::optional<Command> command(const QString& folder, const QString& currentDesktop, const FindProgram& find)
{
    // Fully encoded: a blank or '%' in the path reaches the opener as the URL says it.
    const QString url = QString::fromUtf8(QUrl::fromLocalFile(folder).toEncoded());
    // An empty lookup function counts as nothing installed, since calling an empty std::function
    // would throw.
    const auto found = [&](const QString& name) { return find ? find(name) : QString(); };
    if (const QString xdgOpen = found(QStringLiteral("xdg-open")); !xdgOpen.isEmpty())
        return Command{xdgOpen, {url}};
    // The desktop name may be a colon-separated list: "ubuntu:GNOME" gives two entries, and the
    // second one selects gio.
    const QStringList session = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (session.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) {
        if (const QString gio = found(QStringLiteral("gio")); !gio.isEmpty())
            return Command{gio, {QStringLiteral("open"), url}};
    }
    if (session.contains(QStringLiteral("KDE"), Qt::CaseInsensitive)) {
        for (const QString& name : {QStringLiteral("kde-open5"), QStringLiteral("kde-open")}) {
            if (const QString program = found(name); !program.isEmpty())
                return Command{program, {url}};
        }
    }
    return std::nullopt;
}

bool open(const QString& folder)
{
    const std::optional<Command> found =
        command(folder, QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP")),
                [](const QString& name) { return QStandardPaths::findExecutable(name); });
    if (!found) {
        static std::atomic<bool> said = false;
        // exchange returns the previous value, so only the first caller logs, even with several
        // threads.
        if (!said.exchange(true))
            Log::daror(QStringLiteral("folders cannot be opened here: neither xdg-open nor the desktop's own opener "
                                      "is installed"));
        return false;
    }
    if (QProcess::startDetached(found->program, found->arguments))
        return true;
    Log::daror(QStringLiteral("could not start ") + found->program);
    return false;
}

} // namespace FolderOpener
