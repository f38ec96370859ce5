#pragma once

#include <QString>
#include <QUrl>

// Where and how to reach the notes service.
struct NotesBackendConfig
{
    QUrl baseURL;
    QString cloudAccessKey;
};
