#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The display names of installed applications, from the .desktop files in the applications/ folders of the XDG data
// directories, looked up by an X11 WM_CLASS class. The folders are read once and again only when one of them
// changed and a class not seen before asks.
class DesktopAppNames
{
public:
    // $XDG_DATA_HOME/applications (default ~/.local/share/applications), then each $XDG_DATA_DIRS entry's
    // applications/ (default /usr/local/share and /usr/share), in precedence order.
    static QStringList defaultSearchDirs();

    explicit DesktopAppNames(QStringList searchDirs = defaultSearchDirs());

    // The Name= of the entry whose StartupWMClass, else whose file stem, equals the class ignoring letter case;
    // nothing when no entry does.
    std::optional<QString> nameFor(const QString& wmClass);

private:
    QList<QDateTime> folderStamps() const;
    void rebuild();

    QStringList m_dirs;
    QList<QDateTime> m_stamps;
    bool m_built = false;
    // Lower-cased StartupWMClass / file stem -> Name.
    QHash<QString, QString> m_byWMClass;
    QHash<QString, QString> m_byStem;
    QHash<QString, std::optional<QString>> m_resolved;
};
