/*
 * Turns launch at login on and off by writing or deleting one desktop entry file in the autostart
 * folder. Nothing is cached: status looks at the file afresh, so a change made by another program
 * shows at the next call. registerItem replaces the whole file, which also drops a Hidden=true
 * that stood in it. Failures while writing or deleting are thrown as LoginItemError.
 */
#include "settings/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString fileName = QStringLiteral("quillmere.desktop");

// Lets the first Hidden key of the [Desktop Entry] group decide. "Hidden = true" counts, as spaces
// around the sign are trimmed; "True" does not, as the comparison is case-sensitive. A file that
// cannot be opened counts as not hidden.
bool hiddenEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A group header also ends the group before it, so a Hidden key in some other group is
        // passed over.
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Hidden")) &&
                 line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("Hidden"))
            return line.section(QLatin1Char('='), 1).trimmed() == QLatin1String("true");
    }
    return false;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString autostartFolder, QString program)
    : m_folder(std::move(autostartFolder)), m_program(std::move(program))
{
}

XdgAutostartLoginItem XdgAutostartLoginItem::forCurrentUser()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME, else ~/.config.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return XdgAutostartLoginItem(QDir(config).filePath(QStringLiteral("autostart")),
                                 QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());
}

QString XdgAutostartLoginItem::quotedExecArgument(const QString& argument)
{
    // Inside double quotes, ", `, $ and \ take a backslash; then the string-value escaping doubles every backslash;
    // a literal % is written %% so it is not read as a field code.
    QString quoted;
    // For example /opt/a$b 100% becomes "/opt/a\\$b 100%%", with the outer quotes part of the
    // result; a single backslash becomes four.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\") + c;
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString XdgAutostartLoginItem::filePath() const
{
    return QDir(m_folder).filePath(fileName);
}

LoginItemService::Status XdgAutostartLoginItem::status() const
{
    const QFileInfo info(filePath());
    if (!info.isFile())
        return Status::notRegistered;
    return hiddenEntry(filePath()) ? Status::notRegistered : Status::enabled;
}

void XdgAutostartLoginItem::registerItem()
{
    // A line break would end the Exec line early and make the rest of the path a line of its own
    // in the entry.
    if (m_program.contains(QLatin1Char('\n')) || m_program.contains(QLatin1Char('\r')))
        throw LoginItemError("the program's path contains a line break");
    if (!QDir().mkpath(m_folder))
        throw LoginItemError(QStringLiteral("cannot create %1").arg(m_folder).toStdString());
    const QString content = QStringLiteral("[Desktop Entry]\n"
                                           "Type=Application\n"
                                           "Name=Quillmere\n"
                                           "Comment=Your private desktop companion\n"
                                           "Exec=%1\n"
                                           "Terminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(quotedExecArgument(m_program));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier entry as it was.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        throw LoginItemError(file.errorString().toStdString());
    }
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw LoginItemError(file.errorString().toStdString());
}

void XdgAutostartLoginItem::unregisterItem()
{
    QFile file(filePath());
    // An entry that is already gone is the wanted result, not an error.
    if (!file.exists())
        return;
    if (!file.remove())
        throw LoginItemError(file.errorString().toStdString());
}
