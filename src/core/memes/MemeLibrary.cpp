/*
 * Keeps the memes in memory in step with an optional bundled folder and the user's folder, and
 * edits the latter. A load runs in stages: readManifests turns entries into jobs, decode fills in
 * their images in parallel, assemble merges them and apply installs the result. Imports, tag
 * changes and deletions alter m_userEntries and end in persistChanges, which saves the manifest
 * and loads again. Loads and edits hold a turn of m_queue for their whole run, so they do not
 * overlap; reloadNow and persistChanges take no turn themselves and rely on the one their caller
 * holds.
 */
#include "memes/MemeLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSet>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <exception>
#include <map>

#include "coordinator/UnavailablePlatform.h"
#include "memes/AnimatedPngReader.h"
#include "memes/GifFrameDelays.h"
#include "memes/MemeLibraryError.h"
#include "memes/MemeManifest.h"
#include "storage/PrivateFiles.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/TemporaryFolder.h"
#include "util/Uuids.h"

namespace {

const QString manifestName = QStringLiteral("memes.json");
const QString readmeName = QStringLiteral("README.txt");

// A manifest's "file" names an image beside the manifest: one path component, never a way out of the folder.
bool isSingleComponent(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Stem and extension by the last "." that is not the first character.
std::pair<QString, std::optional<QString>> splitExtension(const QString& name)
{
    // "a.b.gif" splits into "a.b" and "gif", while ".hidden" and "name." count as having no
    // extension and stay whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, std::nullopt};
    return {name.left(dot), name.mid(dot + 1)};
}

// Runs of separators, and separators at either end, give no empty words: "-so__sad" split at "-_"
// gives "so" and "sad".
QStringList splitWords(const QString& text, const QString& separators)
{
    QStringList out;
    QString current;
    for (QChar c : text) {
        if (separators.contains(c)) {
            if (!current.isEmpty())
                out.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// Whether the file decodes as the library will decode it at its next load; the content decides, not the name. A
// header that looks right over broken data does not pass.
bool isImageSource(const QString& path)
{
    return QFileInfo(path).isFile() && MemeLibrary::decodeAnimation(path).has_value();
}

bool copyFile(const QString& from, const QString& to, QString* error)
{
    // QFile::copy does not overwrite, so the copy fails if the target name was taken after
    // uniqueFilename looked. `error` is written only on failure.
    QFile source(from);
    if (source.copy(to))
        return true;
    *error = source.errorString();
    return false;
}

// The folder's entries minus hidden ones and "__MACOSX", sorted by name.
QStringList visibleContents(const QString& folder)
{
    const QDir dir(folder);
    // Both calls to this function sit inside importPack's try block, which carries the exception
    // back to the coroutine.
    if (!dir.exists())
        throw MemeFileError(QStringLiteral("the folder %1 cannot be listed").arg(folder));
    QStringList out;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names)
        if (!name.startsWith(QLatin1Char('.')) && name != QStringLiteral("__MACOSX"))
            out.append(name);
    return out;
}

// A free name in the user folder: one no file and no entry has.
QString uniqueFilename(const QString& base, const QString& folder, const QList<MemeManifestEntry>& entries)
{
    const QDir dir(folder);
    const auto taken = [&](const QString& name) {
        if (QFileInfo::exists(dir.filePath(name)))
            return true;
        // Entries count as well as files: an entry whose image is missing keeps its name, so its
        // tags do not pass to a new picture.
        return std::any_of(entries.begin(), entries.end(), [&](const MemeManifestEntry& e) { return e.file == name; });
    };
    if (!taken(base))
        return base;
    const auto [stem, extension] = splitExtension(base);
    // Named captures: clang before 16 cannot capture structured bindings, and the fuzz build uses clang 14.
    const auto withSuffix = [&stem = stem, &extension = extension](const QString& suffix) {
        return extension ? stem + QLatin1Char('-') + suffix + QLatin1Char('.') + *extension
                         : stem + QLatin1Char('-') + suffix;
    };
    // With "cat.gif" taken, the names tried are "cat-2.gif", "cat-3.gif" and so on up to
    // "cat-999.gif".
    for (int n = 2; n <= 999; ++n) {
        const QString candidate = withSuffix(QString::number(n));
        if (!taken(candidate))
            return candidate;
    }
    // The random name is not tested against the folder; should it exist after all, copyFile fails
    // instead of replacing the file.
    return withSuffix(Uuids::toText(Uuids::make()).left(8));
}

// Unicode scalar order of the canonically composed texts, as ids are sorted.
bool idLess(const QString& a, const QString& b)
{
    // UTF-32 is needed for scalar order. In UTF-16 an emoji such as U+1F600 begins with the unit
    // D83D and would sort before U+FF01, although its scalar value is larger.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

QString quotedList(const QStringList& items)
{
    return items.join(QStringLiteral(", "));
}

QSize fitted(const QSize& size)
{
    const int limit = MemeLibrary::maxPixelSize;
    if (size.width() <= limit && size.height() <= limit)
        return size;
    // An extremely thin image can scale to a side of 0 pixels, which is no valid image, so both
    // sides are held at 1 or more.
    QSize scaled = size.scaled(limit, limit, Qt::KeepAspectRatio);
    return QSize(std::max(1, scaled.width()), std::max(1, scaled.height()));
}

QImage capped(const QImage& image)
{
    const QSize target = fitted(image.size());
    if (target == image.size())
        return image;
    // `target` already has the right proportions. Ignoring the ratio here makes the result exactly
    // that size, including a side that fitted raised to 1; otherwise a second rounding could
    // differ.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

double clampedDelay(double seconds)
{
    // A zero, negative or undefined delay becomes 0.1 s, and a positive one is raised to at least
    // 0.02 s: 0 gives 0.1, 0.01 gives 0.02, and 0.05 stays.
    return std::max(seconds > 0 ? seconds : 0.1, 0.02);
}

// The whole manifest at `path`, or nothing with `error` set.
std::optional<MemeManifest> readManifest(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a read error, so the error state is tested before
    // parsing; otherwise half a manifest would be taken for the whole.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return MemeManifest::fromBytes(bytes, error);
}

// Work done on a worker thread and the lines it wants logged, in order, back on the main thread.
struct EditOutcome
{
    ImportResult result;
    QList<MemeManifestEntry> entries;
    QStringList logLines;
    // An exception travels in this field instead of leaving the worker directly, so that the log
    // lines and the changed entries arrive along with it.
    std::exception_ptr error;
};

} // namespace

// One manifest entry on its way to becoming a meme or an issue.
struct MemeLibrary::LoadJob
{
    QString id;
    QString name;
    std::set<MemeEmotion> emotions;
    double weight = 1;
    // Stays empty for a rejected entry; otherwise the image's path beside the manifest that listed
    // it.
    QString path;
    // Once this is set, decode leaves the job alone and assemble reports it instead of making a
    // meme.
    std::optional<QString> issue;
    std::optional<MemeAnimation> animation;
};

struct MemeLibrary::LoadOutcome
{
    QList<LoadJob> jobs;
    QList<Meme> memes;
    QStringList issues;
    QList<MemeManifestEntry> userEntries;
    QMap<QString, QDateTime> timestamps;
    QStringList logLines;
    // Tells a user manifest that could not be read from one that is absent or empty, since
    // `userEntries` is empty in all three cases.
    bool userManifestUnread = false;
};

MemeLibrary::MemeLibrary(QString userDirectory, std::optional<QString> bundledDirectory,
                         std::shared_ptr<const MemePackArchiving> archiver)
    : m_userDirectory(std::move(userDirectory)), m_bundledDirectory(std::move(bundledDirectory)),
      m_archiver(archiver ? std::move(archiver) : UnavailablePlatform::memePackArchiver())
{
    // Nothing is loaded here: the library stays empty, with m_hasLoaded false, until the first
    // reload or reloadIfChanged.
    seedStarterFiles(m_userDirectory);
}

std::optional<QString> MemeLibrary::resourceDirectory()
{
    const QString path = QStringLiteral(":/memes");
    // The ":/" prefix addresses Qt resources built into the program, so the folder exists only in
    // a build that includes it.
    if (QDir(path).exists())
        return path;
    return std::nullopt;
}

QString MemeLibrary::summaryLine() const
{
    // Before the first load the count of zero says nothing about the folder, so a placeholder is
    // shown in place of "empty".
    if (!m_hasLoaded)
        return QStringLiteral("…");
    const qsizetype n = m_memes.size();
    const qsizetype m = m_issues.size();
    if (n == 0 && m == 0)
        return QStringLiteral("empty — add memes to get started");
    if (m == 0)
        return QStringLiteral("%1 memes").arg(n);
    // The second number counts issues, and an unreadable manifest is one issue whatever it lists:
    // 12 memes and 2 issues give "12 memes · 2 skipped".
    return QStringLiteral("%1 memes · %2 skipped").arg(n).arg(m);
}

QStringList MemeLibrary::manifestPaths() const
{
    QStringList out;
    if (m_bundledDirectory)
        out.append(QDir(*m_bundledDirectory).filePath(manifestName));
    out.append(QDir(m_userDirectory).filePath(manifestName));
    return out;
}

QMap<QString, QDateTime> MemeLibrary::currentTimestamps() const
{
    QMap<QString, QDateTime> out;
    for (const QString& path : manifestPaths()) {
        const QFileInfo info(path);
        // A missing manifest has no key in the map, so creating or deleting one makes the maps
        // differ and causes a load just as an edit does.
        if (!info.exists())
            continue;
        const QDateTime modified = info.lastModified();
        if (modified.isValid())
            out.insert(path, modified);
    }
    return out;
}

QCoro::Task<void> MemeLibrary::reloadIfChanged()
{
    // Keeps the library alive while this coroutine is suspended, provided a shared pointer owns
    // it; otherwise lock gives null and the caller has to see to that.
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    // Compared after the turn is granted: a request that waited behind another load finds that
    // load's timestamps and does not read everything a second time.
    if (!m_hasLoaded || currentTimestamps() != m_manifestTimestamps)
        co_await reloadNow();
}

QCoro::Task<void> MemeLibrary::reload()
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    // There is no timestamp test here. Only the manifests' times are recorded, so an image
    // replaced under the same name is picked up by this call even when reloadIfChanged sees no
    // difference.
    co_await reloadNow();
}

QCoro::Task<void> MemeLibrary::reloadNow()
{
    // The worker gets copies of the gate and the folders, not `this`, so it does not touch members
    // that the main thread may be using.
    QFuture<LoadOutcome> reading =
        QtConcurrent::run([gate = m_loadGate, bundled = m_bundledDirectory, user = m_userDirectory] {
            if (gate)
                gate();
            return readManifests(bundled, user);
        });
    // This local lives in the coroutine's frame across the next wait. QtConcurrent::map changes
    // the jobs in place, so the list must neither move nor go away before `decoding` has finished.
    LoadOutcome outcome = co_await reading;
    // The images decode in parallel, awaited here and not on a worker: a worker waiting for them would hold a
    // thread of the pool they need, and where the pool has one thread (one CPU) they would never run.
    QFuture<void> decoding = QtConcurrent::map(outcome.jobs, &MemeLibrary::decode);
    co_await decoding;
    QFuture<LoadOutcome> assembling =
        QtConcurrent::run([decoded = std::move(outcome)]() mutable { return assemble(std::move(decoded)); });
    apply(co_await assembling);
}

void MemeLibrary::apply(LoadOutcome outcome)
{
    // There is no wait within this function, so other code on the same thread sees either the old
    // library or the new one, not a mixture.
    m_memes = std::move(outcome.memes);
    m_userEntries = std::move(outcome.userEntries);
    m_issues = std::move(outcome.issues);
    m_manifestTimestamps = std::move(outcome.timestamps);
    m_userManifestUnread = outcome.userManifestUnread;
    m_hasLoaded = true;
    // Every load sees the same broken entries again: each is logged once, until a load no longer finds it.
    QSet<QString> lines;
    for (const QString& line : std::as_const(outcome.logLines)) {
        lines.insert(line);
        if (!m_loggedLoadLines.contains(line))
            Log::daror(line);
    }
    m_loggedLoadLines = std::move(lines);
}

MemeLibrary::LoadOutcome MemeLibrary::readManifests(std::optional<QString> bundledDirectory, QString userDirectory)
{
    LoadOutcome outcome;
    QList<LoadJob>& jobs = outcome.jobs;
    QStringList folders;
    if (bundledDirectory)
        folders.append(*bundledDirectory);
    // The user folder comes last, and the jobs keep this order; assemble depends on it to let a
    // user's meme replace a bundled one.
    folders.append(userDirectory);

    for (qsizetype f = 0; f < folders.size(); ++f) {
        const bool isUserFolder = f == folders.size() - 1;
        const QDir folder(folders[f]);
        const QString manifestPath = folder.filePath(manifestName);
        const QFileInfo info(manifestPath);
        // The time is taken before the manifest is read. An edit made during the load then differs
        // from the recorded time, and the next reloadIfChanged loads again.
        if (info.exists() && info.lastModified().isValid())
            outcome.timestamps.insert(manifestPath, info.lastModified());
        // A folder without a manifest is simply empty and adds no issue.
        if (!info.exists())
            continue;

        QString error;
        const std::optional<MemeManifest> manifest = readManifest(manifestPath, &error);
        if (!manifest) {
            if (isUserFolder)
                outcome.userManifestUnread = true;
            // The failure travels as a job without an id or a path, so it reaches the issues list
            // by the same way as a bad entry.
            LoadJob job;
            job.issue = QStringLiteral("%1: unreadable manifest (%2)").arg(info.fileName(), error);
            jobs.append(std::move(job));
            continue;
        }

        for (const MemeManifestEntry& entry : std::as_const(manifest->memes)) {
            // Kept before any check, so an entry that is skipped below still survives the next
            // save and can be tagged or deleted.
            if (isUserFolder)
                outcome.userEntries.append(entry);
            LoadJob job;
            job.id = entry.file;
            job.name = entry.name.value_or(entry.file);
            QStringList unknown;
            for (const QString& tag : entry.emotions) {
                if (const auto emotion = MemeEmotions::fromRawValue(tag))
                    job.emotions.insert(*emotion);
                else
                    unknown.append(tag);
            }
            // A missing weight counts as 1. The test below is a negated comparison, so an
            // undefined number is refused along with zero and negative ones.
            job.weight = entry.weight.value_or(1.0);
            // One known tag is enough: "smug" with "bored" loads as smug and logs "bored", while
            // "bored" alone becomes the issue "no known emotion tag (got: bored)".
            if (job.emotions.empty()) {
                job.issue = QStringLiteral("%1: no known emotion tag").arg(entry.file);
                if (!unknown.isEmpty())
                    job.issue = *job.issue + QStringLiteral(" (got: %1)").arg(quotedList(unknown));
            } else if (!(job.weight > 0)) {
                job.issue = QStringLiteral("%1: weight must be positive").arg(entry.file);
            } else {
                if (!unknown.isEmpty())
                    outcome.logLines.append(QStringLiteral("meme library: %1: ignoring unknown emotion tag(s): %2")
                                                .arg(entry.file, quotedList(unknown)));
                // Only a plain name beside the manifest is read: "../settings.json" never is.
                if (isSingleComponent(entry.file))
                    job.path = folder.filePath(entry.file);
                else
                    job.issue = QStringLiteral("%1: missing or undecodable image").arg(entry.file);
            }
            jobs.append(std::move(job));
        }
    }

    return outcome;
}

void MemeLibrary::decode(LoadJob& job)
{
    // Called from several threads at once, but for different jobs. It reads and writes its own job
    // alone, so it needs no lock.
    if (!job.issue && !job.path.isEmpty())
        job.animation = decodeAnimation(job.path);
}

MemeLibrary::LoadOutcome MemeLibrary::assemble(LoadOutcome outcome)
{
    // Keyed by the composed form, so two spellings of one name are one meme.
    std::map<QString, Meme> byID;
    for (LoadJob& job : outcome.jobs) {
        if (!job.issue && !job.animation)
            job.issue = QStringLiteral("%1: missing or undecodable image").arg(job.id);
        if (job.issue) {
            outcome.issues.append(*job.issue);
            continue;
        }
        // The later job wins, so a user's "cat.gif" replaces the bundled one. A job with an issue
        // was skipped above, so a broken user image leaves the bundled meme in place.
        byID.insert_or_assign(job.id.normalized(QString::NormalizationForm_C),
                              Meme{job.id, job.name, job.emotions, job.weight, std::move(*job.animation)});
    }
    for (auto& [key, meme] : byID)
        outcome.memes.append(std::move(meme));
    // The map is ordered by QString's own comparison, which goes by UTF-16 units, so the list is
    // sorted again into the order of idLess.
    std::sort(outcome.memes.begin(), outcome.memes.end(),
              [](const Meme& a, const Meme& b) { return idLess(a.id, b.id); });
    for (const QString& issue : std::as_const(outcome.issues))
        outcome.logLines.append(QStringLiteral("meme library: skipped ") + issue);
    outcome.jobs.clear();
    return outcome;
}

std::optional<MemeAnimation> MemeLibrary::decodeAnimation(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<int> gifDelays;
    if (file.peek(4) == "GIF8") {
        gifDelays = GifFrameDelays::read(file.readAll());
        // readAll left the position at the end of the file, and QImageReader starts where the
        // device stands, so without this it would find no data.
        file.seek(0);
    } else if (file.peek(8) == QByteArray("\x89PNG\r\n\x1a\n", 8)) {
        const QByteArray bytes = file.readAll();
        if (AnimatedPngReader::isAnimated(bytes)) {
            // An animated PNG that does not decode is rejected here; it does not go on to the
            // reader below to be shown as a still.
            auto decoded = AnimatedPngReader::read(bytes, maxFrames);
            if (!decoded)
                return std::nullopt;
            QList<QImage> frames;
            QList<double> durations;
            for (qsizetype i = 0; i < decoded->frames.size(); ++i) {
                frames.append(capped(decoded->frames[i]));
                durations.append(clampedDelay(decoded->delays[i]));
            }
            return MemeAnimation(std::move(frames), std::move(durations));
        }
        // A still PNG was read to its end for the test, so it is rewound for QImageReader.
        file.seek(0);
    }

    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the file, so a photo taken with the camera turned comes
    // out upright.
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    const bool isGif = reader.format() == "gif";
    // Frames beyond maxFrames are dropped and the rest still play; a count below 1 rejects the
    // file.
    const int count = std::min(reader.imageCount(), maxFrames);
    if (count < 1)
        return std::nullopt;
    // A still image is decoded straight at its capped size (JPEG scales while decoding); the box is square,
    // so the orientation applied afterwards keeps it inside.
    if (count == 1 && reader.size().isValid())
        reader.setScaledSize(fitted(reader.size()));

    QList<QImage> frames;
    QList<double> durations;
    for (int i = 0; i < count; ++i) {
        QImage image;
        // One broken frame rejects the whole file, so a damaged animation is reported as
        // undecodable instead of playing cut short.
        if (!reader.read(&image) || image.isNull())
            return std::nullopt;
        frames.append(capped(image));
        // Only GIF frames carry a delay this library reads; other formats show each frame 0.1 s.
        double delay = 0;
        // GIF delays are in hundredths of a second, so 7 gives 0.07 s. nextImageDelay is in
        // milliseconds and serves for frames beyond the end of the list.
        if (isGif)
            delay = i < gifDelays.size() ? gifDelays[i] / 100.0 : reader.nextImageDelay() / 1000.0;
        durations.append(clampedDelay(delay));
    }
    return MemeAnimation(std::move(frames), std::move(durations));
}

double MemeLibrary::systemRandom()
{
    return QRandomGenerator::global()->generateDouble();
}

std::optional<Meme> MemeLibrary::pick(MemeEmotion emotion, const std::optional<QString>& excludingID,
                                      const RandomSource& random) const
{
    // The pointers lead into m_memes; they stay valid because this const function neither waits
    // nor changes that list.
    QList<const Meme*> candidates;
    for (const Meme& meme : m_memes)
        if (meme.emotions.count(emotion))
            candidates.append(&meme);
    // The excluded meme is left out only when there are others: with a single match, repeating it
    // is preferred to showing nothing.
    if (candidates.size() > 1 && excludingID) {
        QList<const Meme*> rest;
        for (const Meme* meme : std::as_const(candidates))
            if (meme->id != *excludingID)
                rest.append(meme);
        if (!rest.isEmpty())
            candidates = rest;
    }
    if (candidates.isEmpty())
        return std::nullopt;
    double total = 0;
    for (const Meme* meme : std::as_const(candidates))
        total += meme->weight;
    if (!(total > 0))
        return std::nullopt;
    double r = random ? random() : systemRandom();
    // A caller's random source may return any number. Negative and undefined values become 0, and
    // the upper limit keeps the target below the total.
    if (!(r > 0))
        r = 0;
    else if (r > 0.999999)
        r = 0.999999;
    // Each meme covers a stretch as long as its weight. With weights 1, 3 and 1 and r = 0.5 the
    // target is 2.5; taking off 1 leaves 1.5, taking off 3 leaves -1.5, so the second is chosen,
    // as it would be in about three of five draws.
    double target = total * r;
    for (const Meme* meme : std::as_const(candidates)) {
        target -= meme->weight;
        if (target <= 0)
            return *meme;
    }
    // Rounding in the subtractions can leave a tiny positive rest after the last weight; the last
    // candidate then takes it.
    return *candidates.last();
}

// ---- Editing -------------------------------------------------------------------------------------------

const QByteArray& MemeLibrary::starterManifest()
{
    static const QByteArray bytes("{\"memes\": []}");
    return bytes;
}

const QString& MemeLibrary::curationReadme()
{
    static const QString text = [] {
        const QString head = QStringLiteral(
            "TOBBIN DAROR — MEME LIBRARY\n"
            "\n"
            "Meme mode: after a chat reply, a small classifier judges the emotional\n"
            "register of the exchange and your buddy briefly becomes a meme from this\n"
            "folder that matches it.\n"
            "\n"
            "HOW TO ADD A MEME\n"
            "1. Drop an image file into this folder (GIF, PNG, JPEG, WebP; GIFs play\n"
            "   animated).\n"
            "2. Add an entry to memes.json:\n"
            "\n"
            "   {\n"
            "     \"memes\": [\n"
            "       { \"file\": \"this-is-fine.gif\", \"emotions\": [\"frustrated\"], \"weight\": 1.0, \"name\": "
            "\"This is fine\" }\n"
            "     ]\n"
            "   }\n"
            "\n"
            "   - file:     the filename in this folder (required)\n"
            "   - emotions: one or more tags from the list below (required)\n"
            "   - weight:   optional, default 1 — higher = picked more often among\n"
            "               memes sharing an emotion\n"
            "   - name:     optional label for your own reference\n"
            "\n"
            "EMOTION TAGS (pick from these exactly):\n");
        QStringList lines;
        // The tag list is generated from the enum, so the names shown are the ones fromRawValue
        // accepts. A folder that already has a read-me keeps its old list, because
        // seedStarterFiles does not replace files.
        for (MemeEmotion emotion : MemeEmotions::allCases())
            lines.append(QStringLiteral("- ") + MemeEmotions::rawValue(emotion) + QStringLiteral(": ") +
                         MemeEmotions::classifierDescription(emotion));
        const QString tail = QStringLiteral("\n\nNOTES\n"
                                            "- Entries with unknown tags or missing files are skipped (and logged),\n"
                                            "  not fatal — the rest of the library still loads.\n"
                                            "- Edits are picked up automatically; no restart needed. Settings →\n"
                                            "  Daror → \"Reload library\" forces a rescan.\n"
                                            "- The classifier can always decide the moment doesn't call for a meme;\n"
                                            "  an empty or sparse library just means fewer memes, never errors.");
        return head + lines.join(QLatin1Char('\n')) + tail;
    }();
    return text;
}

void MemeLibrary::seedStarterFiles(const QString& folder)
{
    const QDir dir(folder);
    PrivateFiles::makeFolder(folder);
    const auto writeIfMissing = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        // `exists` follows links and answers false for one whose target is gone. The second test
        // keeps such a link from being taken for a missing file and written over.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return;
        QString error;
        // A failed write is logged and goes no further, so the constructor completes even where
        // the folder cannot be written.
        if (!PrivateFiles::write(path, bytes, &error))
            Log::daror(QStringLiteral("meme library: could not write the starter file: ") + error);
    };
    writeIfMissing(manifestName, starterManifest());
    writeIfMissing(readmeName, curationReadme().toUtf8());
}

std::optional<MemeEmotion> MemeLibrary::guessEmotion(const QString& fileName)
{
    static const QMap<QString, MemeEmotion> synonyms{
        {QStringLiteral("celebratory"), MemeEmotion::celebrating},
        {QStringLiteral("celebrate"), MemeEmotion::celebrating},
        {QStringLiteral("victory"), MemeEmotion::celebrating},
        {QStringLiteral("funny"), MemeEmotion::amused},
        {QStringLiteral("laughing"), MemeEmotion::amused},
        {QStringLiteral("lol"), MemeEmotion::amused},
        {QStringLiteral("angry"), MemeEmotion::frustrated},
        {QStringLiteral("mad"), MemeEmotion::frustrated},
        {QStringLiteral("annoyed"), MemeEmotion::frustrated},
        {QStringLiteral("sad"), MemeEmotion::sympathetic},
        {QStringLiteral("comfort"), MemeEmotion::sympathetic},
        {QStringLiteral("hug"), MemeEmotion::sympathetic},
        {QStringLiteral("wow"), MemeEmotion::shocked},
        {QStringLiteral("surprised"), MemeEmotion::shocked},
        {QStringLiteral("omg"), MemeEmotion::shocked},
        {QStringLiteral("sideeye"), MemeEmotion::skeptical},
        {QStringLiteral("doubt"), MemeEmotion::skeptical},
    };
    // The words are in lower case, so the keys above must be too. Only the first word counts:
    // "Sad_cat.gif" gives sympathetic, while "cat-sad.gif" gives nothing. A "-2" added by
    // uniqueFilename comes at the end and does not disturb this.
    const QStringList words = splitWords(splitExtension(fileName).first.toLower(), QStringLiteral("-_ ."));
    if (words.isEmpty())
        return std::nullopt;
    // Real emotion names are tried before the synonyms, so a synonym equal to an emotion name
    // would have no effect.
    if (const auto emotion = MemeEmotions::fromRawValue(words.first()))
        return emotion;
    const auto it = synonyms.constFind(words.first());
    if (it != synonyms.constEnd())
        return *it;
    return std::nullopt;
}

QString MemeLibrary::displayName(const QString& fileName)
{
    // "this-is_fine.gif" becomes "This is fine". A space is no separator here, so spaces already
    // in the name stay as they are.
    const QStringList words = splitWords(splitExtension(fileName).first, QStringLiteral("-_."));
    // A stem made of separators alone, as in "---.gif", leaves no words, and the file name is
    // returned whole. Past this point `joined` has at least one character, so index 0 is valid.
    if (words.isEmpty())
        return fileName;
    QString joined = words.join(QLatin1Char(' '));
    joined[0] = joined[0].toUpper();
    return joined;
}

QCoro::Task<std::optional<QString>> MemeLibrary::persistChanges()
{
    // The caller must hold the queue's turn, because this function reads m_userEntries, rewrites
    // the manifest and loads again without taking one. A failure comes back as text, and the
    // caller decides whether to throw.
    const QString path = QDir(m_userDirectory).filePath(manifestName);
    JSONFileStore store(path);
    std::optional<QString> failure;
    try {
        // The manifest holds the user's hand-written entries, so what is on disk now is read first. One that does
        // not read is moved aside, never overwritten (if it cannot be moved, the store refuses the write). One that
        // did not read at the last load, when the entries started empty, but reads now (repaired by hand) is kept
        // and this change is added to it.
        QList<MemeManifestEntry> entries = m_userEntries;
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            QString error;
            if (const std::optional<MemeManifest> onDisk = readManifest(path, &error); !onDisk) {
                // One this account may not read (another account's) is not broken: it is kept, unchanged.
                if (const QString why = PrivateFiles::whyNotAllowed(path); !why.isEmpty())
                    throw StoreWriteError(QStringLiteral("%1 cannot be read by this account (%2); it is kept as it is")
                                              .arg(manifestName, why));
                store.quarantine(error.isEmpty() ? QStringLiteral("unreadable") : error);
            } else if (m_userManifestUnread) {
                entries = onDisk->memes;
                // Entries are matched by file name, and the ones on disk win: with "a.gif" on disk
                // and "a.gif" and "b.gif" in memory, only "b.gif" is added.
                for (const MemeManifestEntry& added : std::as_const(m_userEntries)) {
                    if (std::none_of(entries.cbegin(), entries.cend(),
                                     [&](const MemeManifestEntry& e) { return e.file == added.file; }))
                        entries.append(added);
                }
            }
        }
        store.save(MemeManifest{entries});
    } catch (const StoreWriteError& e) {
        // The refusal thrown above for a manifest this account cannot read lands here as well, so
        // it skips the save and is reported like a failed one.
        Log::daror(QStringLiteral("meme library: FAILED to save manifest: ") + e.message());
        failure = e.message();
    }
    // Runs after a failed save too. The load replaces m_userEntries with what the disk holds,
    // which takes back a change that could not be saved.
    co_await reloadNow();
    co_return failure;
}

QCoro::Task<ImportResult> MemeLibrary::importImages(QStringList paths, std::optional<MemeEmotion> emotion)
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    // The worker edits its own copy of the entries and hands it back in the outcome. Since the
    // turn is held, no other edit changes m_userEntries in between, and assigning the copy loses
    // nothing.
    QFuture<EditOutcome> work = QtConcurrent::run([paths, emotion, folder = m_userDirectory,
                                                   entries = m_userEntries]() mutable {
        EditOutcome out;
        const QDir dir(folder);
        for (const QString& path : paths) {
            const QString name = QFileInfo(path).fileName();
            if (name.startsWith(QLatin1Char('.')) || !isImageSource(path)) {
                out.result.failed.append(name);
                continue;
            }
            // `replace` changes the text in place, so a copy is used and `name` keeps the original
            // spelling for the reports.
            QString wanted = name;
            const QString finalName =
                uniqueFilename(wanted.replace(QLatin1Char('/'), QLatin1Char('-')), folder, entries);
            QString error;
            if (!copyFile(path, dir.filePath(finalName), &error)) {
                out.logLines.append(QStringLiteral("meme library: failed to copy %1: %2").arg(name, error));
                out.result.failed.append(name);
                continue;
            }
            // The caller's emotion takes precedence over the guess from the name. With neither,
            // the entry is saved without tags, and the next load lists it as an issue until setTag
            // gives it one.
            const std::optional<MemeEmotion> tag = emotion ? emotion : guessEmotion(finalName);
            // Appended at once, so that uniqueFilename sees this entry when it names the next
            // picture.
            entries.append(MemeManifestEntry{finalName, tag ? QStringList{MemeEmotions::rawValue(*tag)} : QStringList{},
                                             std::nullopt, displayName(finalName)});
            out.result.imported.append(finalName);
        }
        out.entries = std::move(entries);
        return out;
    });
    EditOutcome outcome = co_await work;
    for (const QString& line : std::as_const(outcome.logLines))
        Log::daror(line);
    m_userEntries = outcome.entries;
    const std::optional<QString> failure = co_await persistChanges();
    // Copied files whose entries were not saved are not in the library: they count as unusable, not added.
    if (failure) {
        // This changes the report alone; the copied files stay in the folder.
        outcome.result.failed.append(outcome.result.imported);
        outcome.result.imported.clear();
    }
    co_return outcome.result;
}

QCoro::Task<void> MemeLibrary::setTag(QString file, MemeEmotion emotion, bool enabled)
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    // The search covers the raw user entries, not the loaded memes, so an entry skipped for want
    // of a tag can still be given one. Bundled memes are not in this list, and a call for one
    // changes nothing.
    const auto it = std::find_if(m_userEntries.begin(), m_userEntries.end(),
                                 [&](const MemeManifestEntry& e) { return e.file == file; });
    if (it == m_userEntries.end())
        co_return;
    const QString raw = MemeEmotions::rawValue(emotion);
    if (enabled) {
        // A tag that is already there ends the call without a write or a load.
        if (it->emotions.contains(raw))
            co_return;
        it->emotions.append(raw);
    } else {
        // Taking away the last tag keeps the entry and its image; the next load reports it as
        // having no known emotion tag.
        it->emotions.removeAll(raw);
    }
    co_await persistChanges();
}

QCoro::Task<void> MemeLibrary::deleteMeme(QString file)
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    const auto it = std::find_if(m_userEntries.begin(), m_userEntries.end(),
                                 [&](const MemeManifestEntry& e) { return e.file == file; });
    if (it == m_userEntries.end())
        co_return;
    // The iterator was found after the turn was granted, and nothing waits before this line, so it
    // is still valid. From here on `it` must not be used.
    m_userEntries.erase(it);
    // Only a plain name inside the folder is removed: "../settings.json" deletes nothing.
    if (isSingleComponent(file)) {
        const QString path = QDir(m_userDirectory).filePath(file);
        // A folder of that name is left alone. The result of the removal is not examined, so an
        // entry whose image is already gone can still be deleted.
        if (!QFileInfo(path).isDir())
            QFile::remove(path);
    }
    if (const std::optional<QString> failure = co_await persistChanges())
        throw MemeFileError(*failure);
}

QCoro::Task<void> MemeLibrary::exportPack(QString destination)
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    // Holding the turn keeps imports, deletions and manifest saves by this library out of the
    // folder while it is being packed.
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    QFuture<QString> work = QtConcurrent::run([archiver = m_archiver, folder = m_userDirectory, destination]() {
        try {
            archiver->compress(folder, destination);
            return QString();
        } catch (const MemePackArchiveError& e) {
            return e.message();
        }
    });
    const QString error = co_await work;
    if (!error.isEmpty()) {
        Log::daror(
            QStringLiteral("meme library: packing %1 into %2 failed: %3").arg(m_userDirectory, destination, error));
        // The paths and the archiver's own message go to the log above; the caller receives the
        // general archive error.
        throw MemeLibraryError::archiveFailed(QStringLiteral("archive"));
    }
}

QCoro::Task<ImportResult> MemeLibrary::importPack(QString packPath)
{
    const std::shared_ptr<MemeLibrary> keepAlive = weak_from_this().lock();
    // The work below unpacks into a temporary folder, installs the images its manifest lists, then
    // the loose images beside them, and removes the temporary folder. The manifest is saved after
    // the worker is done, back in this coroutine.
    SerialTaskQueue::Turn turn = co_await m_queue.acquire();
    QFuture<EditOutcome> work = QtConcurrent::run([archiver = m_archiver, folder = m_userDirectory, packPath,
                                                   entries = m_userEntries]() mutable {
        EditOutcome out;
        const std::optional<QString> temporaryRoot = TemporaryFolder::system();
        // The fresh UUID keeps one import's folder apart from another's.
        const QString temporary = QDir(temporaryRoot.value_or(QString()))
                                      .filePath(QStringLiteral("meme-pack-") + Uuids::toText(Uuids::make()));
        // Set only once the folder exists. Without a temporary root `temporary` is a mere relative
        // path, and the cleanup must not remove anything by that name.
        bool made = false;
        try {
            if (!temporaryRoot)
                throw MemeFileError(QStringLiteral("no usable temporary folder to unpack into"));
            if (!QDir().mkpath(temporary))
                throw MemeFileError(QStringLiteral("could not create the folder %1").arg(temporary));
            made = true;
            try {
                archiver->extract(packPath, temporary);
            } catch (const MemePackArchiveError& e) {
                out.logLines.append(QStringLiteral("meme library: unpacking %1 into %2 failed: %3")
                                        .arg(packPath, temporary, e.message()));
                throw MemeLibraryError::archiveFailed(QStringLiteral("archive"));
            }

            QString root = temporary;
            const QStringList top = visibleContents(temporary);
            // A pack made from a folder unpacks to that one folder, so "pack/memes.json" makes
            // "pack" the root. visibleContents leaves out "__MACOSX", which would otherwise count
            // as a second item.
            if (top.size() == 1 && QFileInfo(QDir(temporary).filePath(top.first())).isDir())
                root = QDir(temporary).filePath(top.first());
            const QDir rootDir(root);
            // The temporary folder may itself lie behind a symbolic link, so canonical paths have
            // to be compared with the canonical form of the root.
            const QString rootCanonical = QFileInfo(root).canonicalFilePath();
            const QDir target(folder);

            QList<MemeManifestEntry> packEntries;
            QFile manifestFile(rootDir.filePath(manifestName));
            // A pack without a readable manifest is accepted: `packEntries` stays empty and the
            // images are taken as loose files.
            if (manifestFile.open(QIODevice::ReadOnly)) {
                if (const auto manifest = MemeManifest::fromBytes(manifestFile.readAll()))
                    packEntries = manifest->memes;
            }

            // A pack's "file" may name a subfolder, but never an absolute path or one that leaves the pack.
            const auto insidePack = [&](const QString& file) {
                if (file.isEmpty() || file.startsWith(QLatin1Char('/')) || file.contains(QChar(0)) ||
                    file.split(QLatin1Char('/')).contains(QStringLiteral("..")))
                    return false;
                const QString path = QDir::cleanPath(rootDir.filePath(file));
                // The slash at the end matters: without it a neighbour such as "/tmp/pack-2" would
                // pass as being inside "/tmp/pack".
                if (!path.startsWith(QDir::cleanPath(root) + QLatin1Char('/')))
                    return false;
                // Resolves symbolic links, so a link inside the pack that leads out of it is
                // refused. An empty result means that the file does not exist, and isImageSource
                // turns that down next.
                const QString canonical = QFileInfo(path).canonicalFilePath();
                return canonical.isEmpty() || canonical.startsWith(rootCanonical + QLatin1Char('/'));
            };
            const auto install = [&](const QString& source, const QString& label,
                                     QString wanted) -> std::optional<QString> {
                // A file in a subfolder is installed flat, "gifs/cat.gif" as "gifs-cat.gif",
                // because readManifests accepts nothing but plain names beside the manifest.
                const QString finalName =
                    uniqueFilename(wanted.replace(QLatin1Char('/'), QLatin1Char('-')), folder, entries);
                QString error;
                if (!copyFile(source, target.filePath(finalName), &error)) {
                    out.logLines.append(QStringLiteral("meme library: failed to install %1: %2").arg(label, error));
                    out.result.failed.append(label);
                    return std::nullopt;
                }
                out.result.imported.append(finalName);
                return finalName;
            };

            QSet<QString> seen;
            for (const MemeManifestEntry& entry : std::as_const(packEntries)) {
                // Recorded before the checks, so a listed file that fails them is not tried again
                // as a loose image below.
                seen.insert(entry.file);
                if (!insidePack(entry.file) || !isImageSource(rootDir.filePath(entry.file))) {
                    out.result.failed.append(entry.file);
                    continue;
                }
                if (const auto finalName = install(rootDir.filePath(entry.file), entry.file, entry.file))
                    entries.append(MemeManifestEntry{*finalName, entry.emotions, entry.weight,
                                                     entry.name ? entry.name : displayName(*finalName)});
            }

            // Only the top level of the pack is searched for loose images; a subfolder's name gets
            // no further than isImageSource, which demands a file.
            const QStringList loose = visibleContents(root);
            for (const QString& name : loose) {
                if (seen.contains(name) || name == manifestName)
                    continue;
                const QString lower = name.toLower();
                if (lower == QStringLiteral("readme") || lower == QStringLiteral("readme.txt") ||
                    lower == QStringLiteral("readme.md"))
                    continue;
                const QString source = rootDir.filePath(name);
                // Loose files that are no images are passed over without being reported as failed,
                // unlike the ones the pack's manifest lists.
                if (QFileInfo(source).isSymLink() || !isImageSource(source))
                    continue;
                if (const auto finalName = install(source, name, name)) {
                    const auto tag = guessEmotion(*finalName);
                    entries.append(MemeManifestEntry{*finalName,
                                                     tag ? QStringList{MemeEmotions::rawValue(*tag)} : QStringList{},
                                                     std::nullopt, displayName(*finalName)});
                }
            }
        } catch (...) {
            // Everything is caught here, so the temporary folder is removed below on failure as
            // well; the coroutine throws the exception again once it has taken over the logs and
            // the entries.
            out.error = std::current_exception();
        }
        if (made)
            QDir(temporary).removeRecursively();
        out.entries = std::move(entries);
        return out;
    });
    EditOutcome outcome = co_await work;
    for (const QString& line : std::as_const(outcome.logLines))
        Log::daror(line);
    // Images copied before a failure stay, and so do their entries, unsaved until the next save.
    m_userEntries = outcome.entries;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    // Entries are appended only after a successful copy, so with nothing imported they are
    // unchanged and there is nothing to save.
    if (outcome.result.imported.isEmpty())
        throw MemeLibraryError::invalidPack();
    // Unlike importImages, which moves the names to `failed`, a save that fails here is thrown,
    // and the caller gets no result.
    if (const std::optional<QString> failure = co_await persistChanges())
        throw MemeFileError(*failure);
    co_return outcome.result;
}
