#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "memes/ImportResult.h"
#include "memes/Meme.h"
#include "memes/MemeEmotion.h"
#include "memes/MemeManifestEntry.h"
#include "memes/MemePackArchiving.h"
#include "memes/SerialTaskQueue.h"

// The memes folder: reads the bundled and the user's manifests, turns valid entries into memes with decoded
// animations, keeps the texts of skipped entries, picks a meme for an emotion, and makes every change to the
// user's folder (imports, tags, deletions, packs). Lives on the main thread; its asynchronous operations run
// one at a time in the order they were asked for, and image decoding and archive work run on worker threads.
// The state read by the accessors is always that of the last completed load. When owned by a shared_ptr, each
// asynchronous operation keeps the library alive until it ends, so an owner may let go while one is in flight.
class MemeLibrary : public std::enable_shared_from_this<MemeLibrary>
{
public:
    // Gives a value in [0, 1).
    using RandomSource = std::function<double()>;

    static constexpr int maxFrames = 120;
    static constexpr int maxPixelSize = 512;

    // Seeds the starter files in `userDirectory`; does not load. The bundled folder need not exist.
    // Without an archiver, pack exports and imports fail with "zip archives are not available".
    MemeLibrary(QString userDirectory, std::optional<QString> bundledDirectory,
                std::shared_ptr<const MemePackArchiving> archiver = nullptr);

    // The "memes" folder compiled into the program's resources, when there is one.
    static std::optional<QString> resourceDirectory();

    const QString& userDirectory() const { return m_userDirectory; }
    // The valid memes of the last load, ordered by id.
    const QList<Meme>& memes() const { return m_memes; }
    // One text per manifest or entry skipped at the last load, in the order found.
    const QStringList& issues() const { return m_issues; }
    // Every entry of the user's memes.json as last read, valid or not, in file order.
    const QList<MemeManifestEntry>& userEntries() const { return m_userEntries; }

    bool isEmpty() const { return m_memes.isEmpty(); }
    qsizetype count() const { return m_memes.size(); }
    qsizetype skippedCount() const { return m_issues.size(); }
    QString summaryLine() const;

    // Runs on the worker at the start of every load, before anything is read. Lets a test hold a load in flight,
    // since a small load can otherwise end before its caller even waits for it.
    void setLoadGate(std::function<void()> gate) { m_loadGate = std::move(gate); }

    // Loads when nothing was loaded yet or a manifest's modification date changed.
    QCoro::Task<void> reloadIfChanged();
    // Reads both manifests and replaces the state; problems become issues and log lines. Never fails.
    QCoro::Task<void> reload();

    // A weighted random meme carrying the emotion, avoiding `excludingID` when another candidate exists.
    std::optional<Meme> pick(MemeEmotion emotion, const std::optional<QString>& excludingID = std::nullopt,
                             const RandomSource& random = systemRandom) const;
    static double systemRandom();

    // Copies images in under unique names with one manifest entry each; saves and reloads. Never throws: when
    // the manifest cannot be saved, the names it copied are reported as failed.
    QCoro::Task<ImportResult> importImages(QStringList paths, std::optional<MemeEmotion> emotion);
    // Adds or removes one tag of the user entry named `file`; unknown names change nothing.
    QCoro::Task<void> setTag(QString file, MemeEmotion emotion, bool enabled);
    // Removes the user entry named `file` and its image. Throws MemeFileError when the manifest cannot be saved
    // (the library has then reloaded what is on disk).
    QCoro::Task<void> deleteMeme(QString file);
    // Writes a zip of the user folder. Throws MemeLibraryError::archiveFailed.
    QCoro::Task<void> exportPack(QString destination);
    // Imports the images of a zip pack with their manifest tags, or guessed ones. Throws
    // MemeLibraryError (invalidPack, archiveFailed) or MemeFileError (also when the manifest cannot be saved).
    QCoro::Task<ImportResult> importPack(QString packPath);

    // Creates the folder, memes.json and README.txt where missing; never fails, never overwrites.
    static void seedStarterFiles(const QString& folder);
    // The read-me placed in the user's folder.
    static const QString& curationReadme();
    static const QByteArray& starterManifest();
    // The tag a file name suggests: its first word as an emotion or a known synonym.
    static std::optional<MemeEmotion> guessEmotion(const QString& fileName);
    // "this-is-fine.gif" -> "This is fine".
    static QString displayName(const QString& fileName);
    // Frames (at most 120, each at most 512 pixels on its longer side, orientation applied) and delays of
    // one image file; nothing when it cannot be opened or any frame fails to decode.
    static std::optional<MemeAnimation> decodeAnimation(const QString& path);

private:
    struct LoadJob;
    struct LoadOutcome;
    // The three steps of a load, each on workers: both manifests read into one job per entry, each job's image
    // decoded, then the jobs turned into memes and issues.
    static LoadOutcome readManifests(std::optional<QString> bundledDirectory, QString userDirectory);
    static void decode(LoadJob& job);
    static LoadOutcome assemble(LoadOutcome outcome);
    QMap<QString, QDateTime> currentTimestamps() const;
    QStringList manifestPaths() const;
    void apply(LoadOutcome outcome);
    QCoro::Task<void> reloadNow();
    // Saves the user manifest and reloads; the save's error, if it failed.
    QCoro::Task<std::optional<QString>> persistChanges();

    QString m_userDirectory;
    std::optional<QString> m_bundledDirectory;
    std::shared_ptr<const MemePackArchiving> m_archiver;
    QList<Meme> m_memes;
    QStringList m_issues;
    // The lines the last load logged, so that the next one logs only what changed.
    QSet<QString> m_loggedLoadLines;
    QList<MemeManifestEntry> m_userEntries;
    QMap<QString, QDateTime> m_manifestTimestamps;
    // The user's manifest was there but did not read at the last load, so `m_userEntries` started empty.
    bool m_userManifestUnread = false;
    bool m_hasLoaded = false;
    std::function<void()> m_loadGate;
    SerialTaskQueue m_queue;
};
