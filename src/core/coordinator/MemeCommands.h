#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <QCoroTask>

#include "memes/ImportResult.h"
#include "memes/MemeEmotion.h"
#include "memes/MemeManifestEntry.h"

struct CoordinatorContext;

// Thin commands over the meme library; each republishes the library's summary line where the library may
// have changed, and none refreshes the rest of the published state.
class MemeCommands
{
public:
    explicit MemeCommands(CoordinatorContext& context);

    QCoro::Task<void> reloadMemeLibrary();
    QList<MemeManifestEntry> memeUserEntries() const;
    QCoro::Task<ImportResult> importMemeImages(QStringList paths, std::optional<MemeEmotion> emotion);
    QCoro::Task<void> setMemeTag(QString file, MemeEmotion emotion, bool enabled);
    // Throws MemeFileError when the library could not save the change.
    QCoro::Task<void> deleteMeme(QString file);
    // Throws the library's error.
    QCoro::Task<void> exportMemePack(QString destination);
    // Throws the library's error; the summary line then stays as it was.
    QCoro::Task<ImportResult> importMemePack(QString packPath);

private:
    void publishSummary();

    CoordinatorContext& m_context;
};
