#pragma once

#include <QString>

#include <optional>

// What the start-up migration found and did, for the diagnostics.
struct MigrationReport
{
    bool memoryBackedUp = false;
    std::optional<QString> memoryBackupPath;
    // The schema version memory.json was found at, when older than the current one.
    std::optional<int> memoryMigratedFromVersion;
    int notesPreserved = 0;
    int patternsPreserved = 0;
    bool legacyChatAdopted = false;

    // One line, e.g. "memory v1 → v2 (3 notes, 1 patterns preserved, backup created)".
    QString summary() const;

    friend bool operator==(const MigrationReport&, const MigrationReport&) = default;
};
