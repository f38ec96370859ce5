#pragma once

#include <QStringList>

// What an image or pack import added and what it could not use.
struct ImportResult
{
    // File names under which images were added, in the order added.
    QStringList imported;
    // Names of the files that could not be used, as the caller or the pack named them.
    QStringList failed;

    friend bool operator==(const ImportResult&, const ImportResult&) = default;
};
