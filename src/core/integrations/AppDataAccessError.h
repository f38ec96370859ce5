#pragma once

#include <QString>

// A refusal or failure of local folder access; `message` is the whole text the model receives.
struct AppDataAccessError
{
    QString message;

    friend bool operator==(const AppDataAccessError&, const AppDataAccessError&) = default;
};
