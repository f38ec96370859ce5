#pragma once

#include <QString>

#include "settings/LoginItemService.h"

// Launch at login as an XDG autostart entry, "quillmere.desktop" in the autostart folder of the user's
// configuration. Registered means the file exists and is not Hidden=true; there is nothing to approve.
class XdgAutostartLoginItem : public LoginItemService
{
public:
    // `autostartFolder` is usually $XDG_CONFIG_HOME/autostart; `program` the absolute path of the executable.
    XdgAutostartLoginItem(QString autostartFolder, QString program);

    // The folder of the user's configuration and this process's executable.
    static XdgAutostartLoginItem forCurrentUser();
    // One Exec argument, quoted and escaped as the Desktop Entry rules want it written in the file.
    static QString quotedExecArgument(const QString& argument);

    QString filePath() const;
    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

private:
    QString m_folder;
    QString m_program;
};
