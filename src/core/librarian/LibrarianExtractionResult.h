#pragma once

#include <QtGlobal>

// What an extraction or a meeting-notes ingestion added to memory. All zeros when the job was skipped
// or failed.
struct LibrarianExtractionResult
{
    qint64 notesAdded = 0;
    qint64 observationsAdded = 0;
    qint64 referenceItemsAdded = 0;
    qint64 sectionsProposed = 0;

    friend bool operator==(const LibrarianExtractionResult&, const LibrarianExtractionResult&) = default;
};
