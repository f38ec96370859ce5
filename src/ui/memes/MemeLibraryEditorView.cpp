/*
 * Runs the meme library dialog: a scrolling list of sections, buttons for the folder and for
 * packs, and a status line. Buttons, drops and section callbacks start static coroutines that ask
 * the coordinator to do the work and await it. The editor may be destroyed during a wait, so each
 * coroutine holds it through a QPointer and checks that before touching it again. Changes are
 * never made to the displayed list directly: the entries are read again from the coordinator, and
 * showEntries() distributes them over the sections. The inbox has to be the first section, because
 * that distribution goes by position.
 */
#include "memes/MemeLibraryEditorView.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <exception>

#include "blocks/FilePanels.h"
#include "blocks/FolderOpener.h"
#include "coordinator/AppCoordinator.h"
#include "meetings/NotesTextStyles.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeSectionView.h"
#include "memes/MemeThumbnailCache.h"
#include "theme/Theme.h"
#include "util/TemporaryFolder.h"
#include "util/Uuids.h"

namespace {

const QString zipType = QStringLiteral("application/zip");

// The image types a drop is read as, in order of preference: PNG, JPEG, GIF, WebP, TIFF.
const QStringList& preferredImageTypes()
{
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                   QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/tiff")};
    return types;
}

// Image data re-encoded as PNG; empty when it is not an image or cannot be encoded.
QByteArray pngOf(const QByteArray& bytes, const QImage& given)
{
    const QImage image = given.isNull() ? QImage::fromData(bytes) : given;
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

QString describe(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// Counts an action for as long as its coroutine runs.
class MemeLibraryEditorView::Running
{
public:
    explicit Running(QPointer<MemeLibraryEditorView> view) : m_view(std::move(view))
    {
        if (m_view)
            ++m_view->m_running;
    }
    ~Running()
    {
        // The editor may have been destroyed while the coroutine waited; its counter is then gone
        // too and there is nothing to take back.
        if (m_view)
            --m_view->m_running;
    }
    // A copy would decrement the counter a second time.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    QPointer<MemeLibraryEditorView> m_view;
};

// The coordinator must not be null here, since its library is asked for the user directory at
// once. That directory is read a single time and passed to the sections.
MemeLibraryEditorView::MemeLibraryEditorView(AppCoordinator* coordinator, QWidget* parent, Options options)
    : QDialog(parent), m_coordinator(coordinator), m_panels(std::move(options.panels)),
      m_temporaryDirectory(options.temporaryDirectory.isEmpty() ? QDir::tempPath() : options.temporaryDirectory),
      m_userDirectory(coordinator->memeLibrary().userDirectory())
{
    // A caller can supply its own file panels; otherwise the ordinary dialogs are used.
    if (!m_panels)
        m_panels = std::make_shared<DialogFilePanels>();
    setWindowTitle(QStringLiteral("Meme library"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(smallestWidth, smallestHeight);
    resize(sizeHint());
    const qreal ratio = devicePixelRatioF();
    // The cache works in device pixels: 96 by 64 is the card's thumbnail frame, so a ratio of 1.5
    // gives 144 by 96. It has to exist before the sections, which receive the pointer.
    m_thumbnails = new MemeThumbnailCache(QSize(qRound(96 * ratio), qRound(64 * ratio)), this);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Meme library"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(NotesTextStyles::headline(font()));
    header->addWidget(m_title);
    header->addStretch(1);
    m_openFolder = new QPushButton(QStringLiteral("Open folder"), this);
    m_importPack = new QPushButton(QStringLiteral("Import pack…"), this);
    m_exportPack = new QPushButton(QStringLiteral("Export pack…"), this);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    for (QPushButton* button : {m_openFolder, m_importPack, m_exportPack, m_done}) {
        // Return always means "Done", whichever button has the focus.
        button->setAutoDefault(false);
        header->addWidget(button);
    }
    m_done->setDefault(true);
    connect(m_openFolder, &QPushButton::clicked, this, &MemeLibraryEditorView::openFolder);
    connect(m_importPack, &QPushButton::clicked, this, &MemeLibraryEditorView::importPack);
    connect(m_exportPack, &QPushButton::clicked, this, &MemeLibraryEditorView::exportPack);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    stack->addLayout(header);
    stack->addWidget(Theme::divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the sections keep their width when the list grows past the visible height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new QWidget(scroll);
    auto* sections = new QVBoxLayout(page);
    sections->setContentsMargins(16, 16, 16, 16);
    sections->setSpacing(16);

    // The callbacks hold a guarded pointer instead of `this`, so a call that comes after the
    // editor is gone does nothing.
    QPointer<MemeLibraryEditorView> self(this);
    const MemeSectionView::Callbacks callbacks{
        [self](const QMimeData& data, std::optional<MemeEmotion> emotion) {
            if (self)
                self->handleDrop(data, emotion);
        },
        [self](QString file, MemeEmotion emotion) {
            if (self)
                self->removeTag(std::move(file), emotion);
        },
        [self](QString file) {
            if (self)
                self->deleteMeme(std::move(file));
        },
    };
    // The inbox goes in first and is the one section without a tag. showEntries() relies on both:
    // it takes the first section for untagged entries and dereferences the tag of the ones after
    // it.
    m_sections.append(new MemeSectionView(QStringLiteral("Inbox"), QStringLiteral("untagged — never picked"),
                                          std::nullopt, true, m_userDirectory, m_thumbnails, callbacks, page));
    for (MemeEmotion emotion : MemeEmotions::allCases())
        m_sections.append(new MemeSectionView(MemeEmotions::displayName(emotion),
                                              QStringLiteral("drop images here to tag them"), emotion, false,
                                              m_userDirectory, m_thumbnails, callbacks, page));
    for (MemeSectionView* section : std::as_const(m_sections))
        sections->addWidget(section);
    // The stretch takes up spare height, so the sections stay together at the top.
    sections->addStretch(1);
    scroll->setWidget(page);
    stack->addWidget(scroll, 1);
    stack->addWidget(Theme::divider(this));

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->setSpacing(4);
    m_statusLabel = new QLabel(this);
    // Status texts contain file names and error messages; plain text stops the label from reading
    // them as markup.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setFont(NotesTextStyles::caption(font()));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->hide();
    footer->addWidget(m_statusLabel);
    m_help = new QLabel(QStringLiteral("Drop images onto a section to add them — from your file manager or straight "
                                       "out of a browser. A meme in several sections reacts to any of them; remove "
                                       "its last tag and it waits in the inbox. Right-click a meme to delete it."),
                        this);
    m_help->setTextFormat(Qt::PlainText);
    m_help->setFont(NotesTextStyles::caption(font()));
    m_help->setWordWrap(true);
    NotesTextStyles::makeSecondary(m_help);
    footer->addWidget(m_help);
    stack->addLayout(footer);
}

MemeLibraryEditorView::~MemeLibraryEditorView() = default;

// Two images added and one refused gives "Added 2; couldn't use 1: a.txt." The names of the
// refused files come from the result.
QString MemeLibraryEditorView::statusLine(const ImportResult& result)
{
    QStringList parts;
    if (!result.imported.isEmpty())
        parts.append(QStringLiteral("Added ") + QString::number(result.imported.size()));
    if (!result.failed.isEmpty())
        parts.append(QStringLiteral("couldn't use ") + QString::number(result.failed.size()) + QStringLiteral(": ") +
                     result.failed.join(QStringLiteral(", ")));
    if (parts.isEmpty())
        return QStringLiteral("Nothing imported.");
    return parts.join(QStringLiteral("; ")) + QLatin1Char('.');
}

QList<MemeManifestEntry> MemeLibraryEditorView::untaggedEntries(const QList<MemeManifestEntry>& entries)
{
    QList<MemeManifestEntry> untagged;
    for (const MemeManifestEntry& entry : entries) {
        // Only tags that name a known emotion count. An entry whose tags are all unknown therefore
        // goes to the inbox instead of appearing in no section.
        const bool tagged = std::any_of(entry.emotions.begin(), entry.emotions.end(),
                                        [](const QString& tag) { return MemeEmotions::fromRawValue(tag).has_value(); });
        if (!tagged)
            untagged.append(entry);
    }
    return untagged;
}

MemeSectionView* MemeLibraryEditorView::section(MemeEmotion emotion) const
{
    for (MemeSectionView* section : m_sections)
        if (section->tag() == emotion)
            return section;
    return nullptr;
}

void MemeLibraryEditorView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They must not wipe the status or read the list again.
    if (event->spontaneous())
        return;
    // Each opening starts afresh.
    setStatus({});
    reloadEntries();
}

void MemeLibraryEditorView::reloadEntries()
{
    // Without a coordinator the list stays as it was.
    if (!m_coordinator)
        return;
    m_entries = m_coordinator->memeUserEntries();
    showEntries();
}

void MemeLibraryEditorView::showEntries()
{
    m_sections.first()->setEntries(untaggedEntries(m_entries));
    // An entry with two tags lands in two sections. A section without matches is given an empty
    // list, which clears what it showed before.
    for (int i = 1; i < m_sections.size(); ++i) {
        const QString raw = MemeEmotions::rawValue(*m_sections[i]->tag());
        QList<MemeManifestEntry> tagged;
        for (const MemeManifestEntry& entry : std::as_const(m_entries))
            if (entry.emotions.contains(raw))
                tagged.append(entry);
        m_sections[i]->setEntries(tagged);
    }
}

void MemeLibraryEditorView::setStatus(const QString& status)
{
    m_status = status;
    m_statusLabel->setText(status);
    // A hidden label takes no room in the layout, so the footer shrinks when there is no status.
    m_statusLabel->setVisible(!status.isEmpty());
}

// QCoro tasks start eagerly, so the coroutine has already run to its first suspension when this is
// entered. Dropping the task detaches the coroutine and does not cancel it. No one awaits the
// outcome, so a failure reaches the user only if the coroutine turns it into a status itself.
void MemeLibraryEditorView::start(QCoro::Task<void> task)
{
    // The coroutine runs on by itself; it holds the editor only through a guarded pointer.
    Q_UNUSED(task);
}

QString MemeLibraryEditorView::folderNotOpened(const QString& folder)
{
    return QStringLiteral("Couldn't open the memes folder; it is ") + QDir::toNativeSeparators(folder) +
           QLatin1Char('.');
}

void MemeLibraryEditorView::openFolder()
{
    // Without a file manager nothing would show: the status says where the folder is instead.
    if (!FolderOpener::open(m_userDirectory))
        setStatus(folderNotOpened(m_userDirectory));
}

void MemeLibraryEditorView::importPack()
{
    // The answer can arrive after the editor is gone, hence the guarded pointer. No path or an
    // empty one counts as cancelled and leaves the status alone.
    QPointer<MemeLibraryEditorView> self(this);
    m_panels->chooseFileToOpen(this, {zipType}, [self](std::optional<QString> path) {
        if (self && path && !path->isEmpty())
            self->start(importPackFrom(self, *path));
    });
}

void MemeLibraryEditorView::exportPack()
{
    QPointer<MemeLibraryEditorView> self(this);
    // The name is only a suggestion for the save panel; the export goes to the path it answers
    // with.
    m_panels->chooseFileToSave(this, QStringLiteral("meme-pack.zip"), {zipType}, [self](std::optional<QString> path) {
        if (self && path && !path->isEmpty())
            self->start(exportPackTo(self, *path));
    });
}

// Tries local files, then encoded image data, then a ready image, and stops at the first that
// applies. A drop that offers a file and its picture is thus imported once.
void MemeLibraryEditorView::handleDrop(const QMimeData& data, std::optional<MemeEmotion> emotion)
{
    // Files from a file manager come as file URLs, one import each. A remote URL is never fetched.
    bool files = false;
    for (const QUrl& url : data.urls()) {
        // A remote URL is skipped without setting `files`, so a picture dragged from a web page
        // still gets to the image data below.
        if (!url.isLocalFile())
            continue;
        files = true;
        // Three dropped files start three independent coroutines. Each one reloads the list and
        // sets the status, so the line shows the result of whichever ends last.
        start(importURLs(QPointer(this), {url.toLocalFile()}, emotion));
    }
    if (files)
        return;

    // An image out of a browser comes as data: the first type of the preferred ones it has, else any image.
    const QStringList formats = data.formats();
    QString format;
    // The order of preference decides, not the order in which the source lists its types: with
    // image/bmp before image/png, PNG is taken. With image/bmp alone, the search after this loop
    // finds it.
    for (const QString& type : preferredImageTypes())
        if (formats.contains(type)) {
            format = type;
            break;
        }
    if (format.isEmpty()) {
        const auto other = std::find_if(formats.begin(), formats.end(),
                                        [](const QString& type) { return type.startsWith(QLatin1String("image/")); });
        if (other != formats.end())
            format = *other;
    }
    if (!format.isEmpty()) {
        // The bytes are copied out now, because the mime data belongs to the drop and cannot be
        // relied on once this handler returns.
        start(importImageData(QPointer(this), data.data(format), {}, emotion));
        return;
    }
    if (data.hasImage())
        start(importImageData(QPointer(this), {}, qvariant_cast<QImage>(data.imageData()), emotion));
}

void MemeLibraryEditorView::removeTag(QString file, MemeEmotion emotion)
{
    start(removeTagOf(QPointer(this), std::move(file), emotion));
}

void MemeLibraryEditorView::deleteMeme(QString file)
{
    start(deleteFile(QPointer(this), std::move(file)));
}

// Parameters are taken by value so that they live in the coroutine's frame; a reference to a
// caller's local would dangle after the first suspension.
QCoro::Task<void> MemeLibraryEditorView::importURLs(QPointer<MemeLibraryEditorView> self, QStringList paths,
                                                    std::optional<MemeEmotion> emotion)
{
    Running running(self);
    // `self` can be used unchecked up to the first co_await, since the coroutine begins inside a
    // call from a live editor. After a wait it has to be tested again.
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    if (!coordinator)
        co_return;
    auto importing = coordinator->importMemeImages(std::move(paths), emotion);
    const ImportResult result = co_await importing;
    if (!self)
        co_return;
    // Reloading comes before the status, so the line describes a list that is already current.
    self->reloadEntries();
    self->setStatus(statusLine(result));
}

QCoro::Task<void> MemeLibraryEditorView::importImageData(QPointer<MemeLibraryEditorView> self, QByteArray bytes,
                                                         QImage image, std::optional<MemeEmotion> emotion)
{
    Running running(self);
    // Like a dropped file, dropped data is imported even when the editor closes meanwhile: only the status and the
    // list need the editor.
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    // Read before the first wait, while the editor certainly exists; afterwards its setting might
    // be out of reach.
    const std::optional<QString> temporary = TemporaryFolder::usable(self->m_temporaryDirectory);
    // Decoding and encoding may take a while for a large picture: off the GUI thread.
    QFuture<QByteArray> converting = QtConcurrent::run(pngOf, std::move(bytes), std::move(image));
    const QByteArray png = co_await converting;
    // Data that is no image changes nothing and says nothing.
    if (!coordinator || png.isEmpty())
        co_return;
    // Used after waits, so it tests the editor itself. With the editor closed the failure stays
    // silent.
    const auto failed = [&self] {
        if (self)
            self->setStatus(QStringLiteral("Couldn't read the dropped image."));
    };
    // Checked only once the data has proved to be an image, so dropping something else never
    // complains about the temporary folder.
    if (!temporary) {
        failed();
        co_return;
    }

    // A fresh UUID in the name keeps simultaneous drops from sharing a file.
    const QString path =
        QDir(*temporary)
            .filePath(QStringLiteral("dropped-meme-") + Uuids::toText(Uuids::make()) + QStringLiteral(".png"));
    QFile file(path);
    // A new file only: an existing name (or a link planted there) is never written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        failed();
        co_return;
    }
    // A short write or a failed flush, as on a full disk, both count as failure. Flushing here
    // brings buffered errors to light before close(), whose outcome is not examined.
    const bool written = file.write(png) == png.size() && file.flush();
    file.close();
    if (!written) {
        // Removes the partial file, so a failed drop leaves nothing behind.
        QFile::remove(path);
        failed();
        co_return;
    }

    auto importing = coordinator->importMemeImages({path}, emotion);
    const ImportResult result = co_await importing;
    // The import reads the file, so it has to stay until the wait is over. It is removed before
    // the editor is checked, so a closed editor does not leave it behind.
    QFile::remove(path);
    if (!self)
        co_return;
    self->reloadEntries();
    self->setStatus(statusLine(result));
}

QCoro::Task<void> MemeLibraryEditorView::importPackFrom(QPointer<MemeLibraryEditorView> self, QString path)
{
    Running running(self);
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    if (!coordinator)
        co_return;
    // Stays empty when the import throws, and that is what marks a failure below. The message
    // alone could not, since an exception's text may be empty.
    std::optional<ImportResult> result;
    QString failure;
    try {
        auto importing = coordinator->importMemePack(std::move(path));
        result = co_await importing;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // A failed import leaves the displayed list as it is and only changes the status.
    if (!result) {
        self->setStatus(QStringLiteral("Import failed: ") + failure);
        co_return;
    }
    self->reloadEntries();
    self->setStatus(statusLine(*result));
}

QCoro::Task<void> MemeLibraryEditorView::exportPackTo(QPointer<MemeLibraryEditorView> self, QString path)
{
    Running running(self);
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    if (!coordinator)
        co_return;
    // Optional rather than a plain string, so an exception with an empty message still counts as a
    // failure.
    std::optional<QString> failure;
    try {
        auto exporting = coordinator->exportMemePack(std::move(path));
        co_await exporting;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // The list is not read again here; only the status changes.
    self->setStatus(failure ? QStringLiteral("Export failed: ") + *failure
                            : QStringLiteral("Pack exported — share it anywhere."));
}

QCoro::Task<void> MemeLibraryEditorView::removeTagOf(QPointer<MemeLibraryEditorView> self, QString file,
                                                     MemeEmotion emotion)
{
    Running running(self);
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    if (!coordinator)
        co_return;
    auto tagging = coordinator->setMemeTag(std::move(file), emotion, false);
    co_await tagging;
    // No status is set: the card leaving its section is the feedback. If that was the last known
    // tag, untaggedEntries() now puts the entry in the inbox.
    if (self)
        self->reloadEntries();
}

QCoro::Task<void> MemeLibraryEditorView::deleteFile(QPointer<MemeLibraryEditorView> self, QString file)
{
    Running running(self);
    QPointer<AppCoordinator> coordinator = self->m_coordinator;
    if (!coordinator)
        co_return;
    std::optional<QString> failure;
    try {
        // `file` is passed without std::move, unlike the arguments of the other coroutines,
        // because the status text below still needs it.
        auto deleting = coordinator->deleteMeme(file);
        co_await deleting;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    // Done after a failure as well, so the list shows what the coordinator holds now and not what
    // the deletion was meant to achieve.
    self->reloadEntries();
    // A deletion that was not saved is not reported as done.
    self->setStatus(failure ? QStringLiteral("Delete failed: ") + *failure
                            : QStringLiteral("Deleted ") + file + QLatin1Char('.'));
}
