/*
 * Passes each request to the meme library and, after those that may change it, copies the
 * library's summary line into the coordinator state and announces it. Publishing waits until the
 * library's task has finished, so the line describes the library after the change.
 */
#include "coordinator/MemeCommands.h"

#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "memes/MemeLibrary.h"

MemeCommands::MemeCommands(CoordinatorContext& context) : m_context(context) {}

void MemeCommands::publishSummary()
{
    m_context.state->memeLibrarySummary = m_context.memeLibrary->summaryLine();
    m_context.state->announce();
}

QCoro::Task<void> MemeCommands::reloadMemeLibrary()
{
    auto reloading = m_context.memeLibrary->reload();
    co_await reloading;
    publishSummary();
}

QList<MemeManifestEntry> MemeCommands::memeUserEntries() const
{
    return m_context.memeLibrary->userEntries();
}

QCoro::Task<ImportResult> MemeCommands::importMemeImages(QStringList paths, std::optional<MemeEmotion> emotion)
{
    auto importing = m_context.memeLibrary->importImages(std::move(paths), emotion);
    // The result is held until the summary is published, so a caller that resumes with it finds
    // the state already current.
    const ImportResult result = co_await importing;
    publishSummary();
    co_return result;
}

QCoro::Task<void> MemeCommands::setMemeTag(QString file, MemeEmotion emotion, bool enabled)
{
    auto tagging = m_context.memeLibrary->setTag(std::move(file), emotion, enabled);
    // An error thrown here skips the publishing below, leaving the earlier summary in place.
    co_await tagging;
    publishSummary();
}

QCoro::Task<void> MemeCommands::deleteMeme(QString file)
{
    auto deleting = m_context.memeLibrary->deleteMeme(std::move(file));
    try {
        co_await deleting;
    } catch (...) {
        // The library reloaded what is on disk either way.
        publishSummary();
        // The original error goes on to the caller once the summary is current.
        throw;
    }
    publishSummary();
}

QCoro::Task<void> MemeCommands::exportMemePack(QString destination)
{
    // Nothing is published afterwards, since an export writes a pack and is not treated as a
    // change to the library.
    auto exporting = m_context.memeLibrary->exportPack(std::move(destination));
    co_await exporting;
}

QCoro::Task<ImportResult> MemeCommands::importMemePack(QString packPath)
{
    auto importing = m_context.memeLibrary->importPack(std::move(packPath));
    const ImportResult result = co_await importing;
    publishSummary();
    co_return result;
}
