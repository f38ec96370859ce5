#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>

#include "memes/MemeCard.h"
#include "memes/MemeSectionView.h"
#include "memes/MemeThumbnailCache.h"
#include "support/QtWarnings.h"
#include "support/QtPrinters.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempDir.h"
#include "support/TestWait.h"
#include "util/Log.h"
#include "ui/memes/MemeEditorFixture.h"

namespace {

QStringList files(const QList<MemeManifestEntry>& entries)
{
    QStringList out;
    for (const MemeManifestEntry& entry : entries)
        out.append(entry.file);
    return out;
}

QStringList files(const MemeSectionView* section)
{
    return files(section->entries());
}

void settle(const MemeLibraryEditorView& editor)
{
    ASSERT_TRUE(waitUntil([&] { return editor.runningActions() == 0; }));
}

// Drops `data` on a section's drop area the way a drag from another program arrives; whether the area took the
// drag when it entered.
bool drop(MemeSectionView* section, QMimeData* data)
{
    QWidget* area = section->dropArea();
    const QPointF at(area->width() / 2.0, area->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(area, &enter);
    EXPECT_EQ(section->isTargeted(), enter.isAccepted());
    QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &dropped);
    EXPECT_FALSE(section->isTargeted());
    return enter.isAccepted();
}

void hover(MemeCard* card)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
}

QStringList droppedFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("dropped-meme-*")}, QDir::Files);
}

} // namespace

// The opening state: the sections in order with their counts or hints, the texts of the sheet, and a manifest's
// text shown as it is, never as markup.
TEST(MemeLibraryEditor, SectionsSortTheEntriesByTheirExactTags)
{
    MemeEditorFixture f;
    f.library({{"both.png", {"amused", "smug"}},
               {"none.png", {}},
               {"caps.png", {"Amused", "happy"}},
               {"blank.png", {"amused "}},
               {"partly.png", {"happy", "shocked"}}});
    auto editor = f.editor();

    QStringList titles;
    for (const MemeSectionView* section : editor->sections())
        titles.append(section->titleLabel()->text());
    EXPECT_EQ(titles, (QStringList{"Inbox", "Amused", "Celebrating", "Frustrated", "Confused", "Skeptical", "Offended",
                                   "Shocked", "Sympathetic", "Smug"}));

    EXPECT_EQ(files(editor->inboxSection()), (QStringList{"none.png", "caps.png", "blank.png"}));
    EXPECT_EQ(editor->inboxSection()->countLabel()->text(), "3");
    EXPECT_EQ(files(editor->section(MemeEmotion::amused)), QStringList{"both.png"});
    EXPECT_EQ(files(editor->section(MemeEmotion::smug)), QStringList{"both.png"});
    EXPECT_EQ(files(editor->section(MemeEmotion::shocked)), QStringList{"partly.png"});
    EXPECT_EQ(editor->section(MemeEmotion::smug)->countLabel()->text(), "1");
    EXPECT_EQ(editor->section(MemeEmotion::confused)->countLabel()->text(), "— drop images here to tag them");
    EXPECT_EQ(editor->section(MemeEmotion::amused)->cards().size(), 1);

    EXPECT_EQ(editor->titleLabel()->text(), "Meme library");
    EXPECT_EQ(editor->helpLabel()->text(),
              "Drop images onto a section to add them — from your file manager or straight out of a browser. A "
              "meme in several sections reacts to any of them; remove its last tag and it waits in the inbox. "
              "Right-click a meme to delete it.");
    EXPECT_EQ(editor->openFolderButton()->text(), "Open folder");
    EXPECT_EQ(editor->importPackButton()->text(), "Import pack…");
    EXPECT_EQ(editor->exportPackButton()->text(), "Export pack…");
    EXPECT_TRUE(editor->doneButton()->isDefault());
    EXPECT_FALSE(editor->statusLabel()->isVisible());
    EXPECT_GE(editor->minimumSize().width(), 640);
    EXPECT_GE(editor->minimumSize().height(), 480);

    // The label is the name when there is one, else the file; either is plain text.
    MemeEditorFixture g;
    g.writeFile(g.meme("<b>x</b>.png"), MemeFixtures::png(8, 8));
    g.writeFile(g.meme("memes.json"), R"({"memes": [{"file": "<b>x</b>.png", "emotions": []},
        {"file": "a.png", "emotions": [], "name": "<i>Hi</i> &amp;"}]})");
    g.reload();
    auto named = g.editor();
    const QList<MemeCard*> cards = named->inboxSection()->cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->label()->text(), "<b>x</b>.png");
    EXPECT_EQ(cards[1]->label()->text(), "<i>Hi</i> &amp;");
    for (const MemeCard* card : cards)
        EXPECT_EQ(card->label()->textFormat(), Qt::PlainText);
}

TEST(MemeLibraryEditor, AnEmptyLibraryShowsEveryHint)
{
    MemeEditorFixture f;
    f.reload();
    auto editor = f.editor();
    EXPECT_TRUE(editor->entries().isEmpty());
    EXPECT_EQ(editor->inboxSection()->countLabel()->text(), "— untagged — never picked");
    for (const MemeSectionView* section : editor->sections()) {
        EXPECT_TRUE(section->cards().isEmpty()) << section->title().toStdString();
        EXPECT_TRUE(section->countLabel()->text().startsWith("— ")) << section->title().toStdString();
    }
    EXPECT_TRUE(editor->status().isEmpty());
}

TEST(MemeLibraryEditor, StatusLineNamesOnlyWhatCouldNotBeUsed)
{
    const struct
    {
        ImportResult result;
        const char* line;
    } cases[] = {
        {{}, "Nothing imported."},
        {{{"a.png"}, {}}, "Added 1."},
        {{{"a.png", "b.gif"}, {"notes.txt"}}, "Added 2; couldn't use 1: notes.txt."},
        {{{}, {"x", "y.txt"}}, "couldn't use 2: x, y.txt."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemeLibraryEditorView::statusLine(c.result), c.line);
}

// Files from a file manager are imported one by one with the section's tag; what is not a usable image is
// named in the status line, and a remote URL is skipped without a request.
TEST(MemeLibraryEditor, DroppedFilesAreImportedWithTheSectionsTag)
{
    MemeEditorFixture f;
    f.reload();
    auto editor = f.editor();
    f.writeFile(f.temporary.file("in/a.png"), MemeFixtures::png(20, 20));
    f.writeFile(f.temporary.file("in/b.gif"), MemeFixtures::gif(8, 8, {10, 10}));
    f.writeFile(f.temporary.file("in/notes.txt"), "just words");

    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(f.temporary.file("in/a.png")), f.server.url("/remote.png"),
                   QUrl::fromLocalFile(f.temporary.file("in/b.gif")),
                   QUrl::fromLocalFile(f.temporary.file("in/notes.txt"))});
    EXPECT_TRUE(drop(editor->section(MemeEmotion::celebrating), data));
    settle(*editor);
    delete data;

    EXPECT_EQ(files(editor->section(MemeEmotion::celebrating)), (QStringList{"a.png", "b.gif"}));
    EXPECT_TRUE(QFile::exists(f.meme("a.png")));
    // One import per file, in order: the last one's line stays.
    EXPECT_EQ(editor->status(), "couldn't use 1: notes.txt.");
    EXPECT_TRUE(editor->statusLabel()->isVisible());
    EXPECT_EQ(f.server.requestCount(), 0);

    // A drop of remote URLs only starts nothing at all.
    auto* remote = new QMimeData;
    remote->setUrls({f.server.url("/cat.png"), QUrl(QStringLiteral("https://127.0.0.1:1/dog.gif"))});
    EXPECT_FALSE(drop(editor->section(MemeEmotion::amused), remote));
    delete remote;
    EXPECT_EQ(editor->runningActions(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server.requestCount(), 0);
    EXPECT_EQ(editor->status(), "couldn't use 1: notes.txt.");
    EXPECT_EQ(editor->entries().size(), 2);
}

// An image dragged out of a browser arrives as data: stored as a PNG through a temporary file that is gone
// afterwards. Data that is no image changes nothing; a temporary file that cannot be written says so.
TEST(MemeLibraryEditor, DroppedImageDataIsImportedThroughATemporaryPng)
{
    MemeEditorFixture f;
    f.reload();
    auto editor = f.editor();

    struct Case
    {
        const char* name;
        std::function<void(QMimeData&)> fill;
        std::optional<MemeEmotion> section;
        bool imported;
    };
    QImage picture(30, 20, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    const QList<Case> cases{
        {"jpeg with a remote URL",
         [&](QMimeData& d) {
             d.setUrls({f.server.url("/pic.jpg")});
             d.setData("image/jpeg", MemeFixtures::jpegWithOrientation(30, 20, 1));
         },
         MemeEmotion::amused, true},
        {"gif",
         [](QMimeData& d) {
             d.setData("image/gif", MemeFixtures::gif(6, 6, {5, 5}));
         },
         MemeEmotion::smug, true},
        {"qt image", [&](QMimeData& d) { d.setImageData(picture); }, std::nullopt, true},
        {"bytes that are no image", [](QMimeData& d) { d.setData("image/png", "not a picture"); }, MemeEmotion::amused,
         false},
        {"text only", [](QMimeData& d) { d.setText("hello"); }, MemeEmotion::amused, false},
    };
    qsizetype expected = 0;
    for (const Case& c : cases) {
        auto* data = new QMimeData;
        c.fill(*data);
        const QString before = editor->status();
        drop(c.section ? editor->section(*c.section) : editor->inboxSection(), data);
        settle(*editor);
        delete data;
        if (!c.imported) {
            EXPECT_EQ(editor->entries().size(), expected) << c.name;
            EXPECT_EQ(editor->status(), before) << c.name;
            continue;
        }
        ++expected;
        ASSERT_EQ(editor->entries().size(), expected) << c.name;
        const MemeManifestEntry entry = editor->entries().last();
        EXPECT_TRUE(entry.file.startsWith("dropped-meme-") && entry.file.endsWith(".png")) << c.name;
        EXPECT_EQ(QImageReader(f.meme(entry.file)).format(), "png") << c.name;
        EXPECT_EQ(entry.emotions, c.section ? QStringList{MemeEmotions::rawValue(*c.section)} : QStringList{})
            << c.name;
        EXPECT_EQ(editor->status(), "Added 1.") << c.name;
        EXPECT_TRUE(droppedFiles(f.temporary.path()).isEmpty()) << c.name;
    }
    EXPECT_EQ(f.server.requestCount(), 0);

    MemeEditorFixture g;
    g.reload();
    MemeLibraryEditorView::Options options;
    options.temporaryDirectory = g.data.file("no such folder");
    MemeLibraryEditorView unwritable(g.coordinator.get(), nullptr, options);
    unwritable.show();
    auto* data = new QMimeData;
    data->setData("image/png", MemeFixtures::png(5, 5));
    drop(unwritable.inboxSection(), data);
    settle(unwritable);
    delete data;
    EXPECT_EQ(unwritable.status(), "Couldn't read the dropped image.");
    EXPECT_TRUE(unwritable.entries().isEmpty());
}

// Data dropped just before the editor closes is still imported, as a dropped file is: only the status and the list
// go with the editor.
TEST(MemeLibraryEditor, DataDroppedAsTheEditorClosesIsStillImported)
{
    MemeEditorFixture f;
    f.reload();
    auto editor = f.editor();
    auto* data = new QMimeData;
    data->setData("image/png", MemeFixtures::png(50, 40));
    drop(editor->section(MemeEmotion::smug), data);
    delete data;
    editor.reset();
    ASSERT_TRUE(waitUntil([&] { return f.coordinator->memeUserEntries().size() == 1; }));
    const MemeManifestEntry entry = f.coordinator->memeUserEntries().first();
    EXPECT_TRUE(entry.file.startsWith("dropped-meme-")) << entry.file.toStdString();
    EXPECT_EQ(entry.emotions, QStringList{"smug"});
    EXPECT_TRUE(QFileInfo(f.meme(entry.file)).isFile());
    ASSERT_TRUE(waitUntil([&] { return droppedFiles(f.temporary.path()).isEmpty(); }));
}

// Where TMPDIR names a missing folder Qt's temporary path is empty: the drop says it could not be read and writes
// nothing into the working folder.
TEST(MemeLibraryEditor, AnUnusableSystemTemporaryFolderRefusesDroppedData)
{
    MemeEditorFixture f;
    f.reload();
    TempDir work;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    ScopedEnvironmentVariable tmpdir("TMPDIR");
    tmpdir.set(QFile::encodeName(work.file("missing")));
    MemeLibraryEditorView editor(f.coordinator.get(), nullptr, {});
    editor.show();
    auto* data = new QMimeData;
    data->setData("image/png", MemeFixtures::png(5, 5));
    drop(editor.inboxSection(), data);
    settle(editor);
    delete data;
    QDir::setCurrent(before);
    EXPECT_EQ(editor.status(), "Couldn't read the dropped image.");
    EXPECT_TRUE(editor.entries().isEmpty());
    EXPECT_TRUE(droppedFiles(work.path()).isEmpty());
}

// The hover button removes only its section's tag, and the last removal sends the meme to the inbox; in the
// inbox it deletes. Removing a tag leaves the status alone.
TEST(MemeLibraryEditor, HoverButtonRemovesTheSectionsTagOrDeletesInTheInbox)
{
    MemeEditorFixture f;
    f.library({{"cat.gif", {"amused", "smug"}}, {"dog.png", {"amused"}}});
    auto editor = f.editor();

    MemeCard* amused = editor->section(MemeEmotion::amused)->card("cat.gif");
    ASSERT_TRUE(amused);
    EXPECT_FALSE(amused->hoverButton());
    hover(amused);
    ASSERT_TRUE(amused->hoverButton());
    EXPECT_TRUE(amused->hoverButton()->isVisibleTo(amused));
    EXPECT_EQ(amused->hoverSymbol(), "xmark");
    EXPECT_EQ(amused->hoverButton()->toolTip(), "Remove from this section");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(amused, &leave);
    EXPECT_FALSE(amused->hoverButton()->isVisibleTo(amused));
    hover(amused);
    amused->hoverButton()->click();
    settle(*editor);
    EXPECT_EQ(files(editor->section(MemeEmotion::amused)), QStringList{"dog.png"});
    EXPECT_EQ(files(editor->section(MemeEmotion::smug)), QStringList{"cat.gif"});

    MemeCard* smug = editor->section(MemeEmotion::smug)->card("cat.gif");
    hover(smug);
    smug->hoverButton()->click();
    settle(*editor);
    EXPECT_EQ(files(editor->inboxSection()), QStringList{"cat.gif"});
    EXPECT_TRUE(files(editor->section(MemeEmotion::smug)).isEmpty());
    EXPECT_TRUE(editor->status().isEmpty());
    EXPECT_TRUE(QFile::exists(f.meme("cat.gif")));

    MemeCard* inbox = editor->inboxSection()->card("cat.gif");
    hover(inbox);
    EXPECT_EQ(inbox->hoverSymbol(), "trash");
    EXPECT_EQ(inbox->hoverButton()->toolTip(), "Delete meme");
    inbox->hoverButton()->click();
    settle(*editor);
    EXPECT_EQ(files(editor->entries()), QStringList{"dog.png"});
    EXPECT_FALSE(QFile::exists(f.meme("cat.gif")));
    EXPECT_EQ(editor->status(), "Deleted cat.gif.");
}

// The context menu deletes from any section; a deletion the library could not save is not reported as done.
TEST(MemeLibraryEditor, ContextMenuDeletesAndAFailedDeleteSaysSo)
{
    MemeEditorFixture f;
    f.library({{"cat.gif", {"amused"}}, {"dog.png", {"frustrated"}}});
    auto editor = f.editor();

    MemeCard* card = editor->section(MemeEmotion::amused)->card("cat.gif");
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), card->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(card, &menuEvent);
    auto* menu = card->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Delete meme");
    menu->actions().first()->trigger();
    menu->close();
    settle(*editor);
    EXPECT_EQ(editor->status(), "Deleted cat.gif.");
    EXPECT_EQ(files(editor->entries()), QStringList{"dog.png"});
    EXPECT_TRUE(files(editor->section(MemeEmotion::amused)).isEmpty());

    // The folder turns into a file: the manifest cannot be saved.
    ASSERT_TRUE(QDir().rename(f.memes(), f.memes() + ".away"));
    f.writeFile(f.memes(), "not a folder");
    editor->deleteMeme("dog.png");
    settle(*editor);
    EXPECT_TRUE(editor->status().startsWith("Delete failed: ")) << editor->status().toStdString();

    // And an import into it names the file as unusable rather than added.
    f.writeFile(f.temporary.file("in/new.png"), MemeFixtures::png(4, 4));
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(f.temporary.file("in/new.png"))});
    drop(editor->inboxSection(), data);
    settle(*editor);
    delete data;
    EXPECT_EQ(editor->status(), "couldn't use 1: new.png.");
}

// Packs go through the panels: a cancelled panel changes nothing; an export keeps the entries and says so; an
// import brings the pack's memes back with their tags; failures say what went wrong.
TEST(MemeLibraryEditor, PacksGoThroughTheInjectedPanels)
{
    MemeEditorFixture f;
    f.library({{"cat.gif", {"amused"}}, {"dog.png", {"smug", "shocked"}}});
    auto editor = f.editor();

    editor->exportPack();
    EXPECT_EQ(f.panels->saves, 1);
    EXPECT_EQ(f.panels->suggestedName, "meme-pack.zip");
    EXPECT_EQ(f.panels->types, QStringList{"application/zip"});
    EXPECT_EQ(editor->runningActions(), 0);
    EXPECT_TRUE(editor->status().isEmpty());

    const QString pack = f.temporary.file("shared.zip");
    f.panels->answer = pack;
    editor->exportPack();
    settle(*editor);
    EXPECT_EQ(editor->status(), "Pack exported — share it anywhere.");
    EXPECT_TRUE(QFile::exists(pack));
    EXPECT_EQ(editor->entries().size(), 2);

    f.panels->answer = f.temporary.file("no such folder/pack.zip");
    editor->exportPack();
    settle(*editor);
    EXPECT_EQ(editor->status(), "Export failed: the system archive step failed");

    // Into a second library.
    MemeEditorFixture g;
    g.reload();
    auto other = g.editor();
    other->importPack();
    EXPECT_EQ(g.panels->opens, 1);
    EXPECT_EQ(g.panels->types, QStringList{"application/zip"});
    EXPECT_TRUE(other->status().isEmpty());

    g.panels->answer = pack;
    other->importPack();
    settle(*other);
    EXPECT_EQ(other->status(), "Added 2.");
    EXPECT_EQ(files(other->section(MemeEmotion::amused)), QStringList{"cat.gif"});
    EXPECT_EQ(files(other->section(MemeEmotion::shocked)), QStringList{"dog.png"});

    const QString empty = g.temporary.file("empty.zip");
    MemeFixtures::writeZip(empty, {{"README.md", "nothing here"}});
    g.panels->answer = empty;
    other->importPack();
    settle(*other);
    EXPECT_EQ(other->status(), "Import failed: not a meme pack (no images found)");
    EXPECT_EQ(other->entries().size(), 2);
}

// A thumbnail that is no image, does not decode or is too large to decode shows the warning sign; the rest
// decode once, scaled, and a refresh decodes nothing again unless a file changed.
TEST(MemeLibraryEditor, ThumbnailsDecodeOnceAndShowThePlaceholderForBadFiles)
{
    MemeEditorFixture f;
    f.library({{"good.png", {"amused"}}, {"big.jpg", {"amused"}}});
    f.writeFile(f.meme("big.jpg"), MemeFixtures::jpegWithOrientation(1200, 900, 1));
    f.writeFile(f.meme("words.png"), "this is text");
    QByteArray truncated = MemeFixtures::png(64, 64);
    truncated.truncate(60);
    f.writeFile(f.meme("cut.png"), truncated);
    f.writeFile(f.meme("memes.json"), R"({"memes": [{"file": "good.png", "emotions": ["amused"]},
        {"file": "big.jpg", "emotions": ["amused"]}, {"file": "words.png", "emotions": []},
        {"file": "cut.png", "emotions": []}, {"file": "gone.gif", "emotions": []}]})");
    f.reload();

    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // 1 MiB: big.jpg needs 4.1 MiB at full size
    auto editor = f.editor();
    editor->grab();
    ASSERT_TRUE(waitUntil([&] { return !editor->thumbnails().isBusy(); }));
    const QMap<QString, bool> placeholder{
        {"good.png", false}, {"big.jpg", true}, {"words.png", true}, {"cut.png", true}, {"gone.gif", true}};
    for (const MemeSectionView* section : editor->sections())
        for (const MemeCard* card : section->cards())
            EXPECT_EQ(card->showsPlaceholder(), placeholder.value(card->entry().file))
                << card->entry().file.toStdString();
    QImageReader::setAllocationLimit(limit);
    editor->grab();

    const std::optional<QImage> scaled = MemeThumbnailCache::decode(f.meme("big.jpg"), QSize(96, 64));
    ASSERT_TRUE(scaled);
    EXPECT_GE(scaled->width(), 96);
    EXPECT_GE(scaled->height(), 64);
    EXPECT_LT(scaled->width(), 300);

    // A refresh reuses what was decoded; a file that changed is decoded again.
    const int decoded = editor->thumbnails().decodesStarted();
    editor->reloadEntries();
    editor->grab();
    EXPECT_EQ(editor->thumbnails().decodesStarted(), decoded);
    QFile good(f.meme("good.png"));
    ASSERT_TRUE(good.open(QIODevice::ReadWrite));
    good.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    good.close();
    editor->grab();
    EXPECT_EQ(editor->thumbnails().decodesStarted(), decoded + 1);
    ASSERT_TRUE(waitUntil([&] { return !editor->thumbnails().isBusy(); }));
}

// A window-modal sheet: Done, Escape and the title-bar close all close it; it starts afresh at each opening.
// "Open folder" hands the folder to the desktop's opener, and says where it is when there is none.
TEST(MemeLibraryEditor, SheetClosesEveryWayAndOpensTheFolder)
{
    MemeEditorFixture f;
    f.library({{"cat.gif", {"amused"}}});
    QWidget window;
    window.show();
    MemeLibraryEditorView::Options options;
    options.panels = f.panels;
    auto* editor = new MemeLibraryEditorView(f.coordinator.get(), &window, options);

    // The only programs on the PATH: an xdg-open that notes what it was given.
    TempDir bin;
    bin.write("xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.called\"\n");
    ASSERT_TRUE(QFile::setPermissions(bin.file("xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ScopedEnvironmentVariable path("PATH");
    path.set(bin.path().toUtf8());
    ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP");
    desktop.set("GNOME");
    editor->open();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    editor->openFolderButton()->click();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(bin.file("xdg-open.called")); }));
    EXPECT_EQ(bin.read("xdg-open.called"), QUrl::fromLocalFile(f.memes()).toEncoded());
    EXPECT_TRUE(editor->status().isEmpty());

    // With nothing to open folders the status says where it is; the log says why once, and Qt warns of nothing.
    ASSERT_TRUE(QFile::remove(bin.file("xdg-open")));
    QtWarnings warnings;
    LogCapture log;
    editor->openFolderButton()->click();
    EXPECT_EQ(editor->status(), "Couldn't open the memes folder; it is " + f.memes() + ".");
    editor->openFolderButton()->click();
    EXPECT_EQ(editor->status(), "Couldn't open the memes folder; it is " + f.memes() + ".");
    EXPECT_EQ(warnings.lines(), QStringList());
    EXPECT_EQ(log.lines().filter("folders cannot be opened").size(), 1) << log.lines().join('\n').toStdString();

    const std::function<void()> closings[] = {
        [&] { editor->doneButton()->click(); },
        [&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(editor, &escape);
        },
        [&] {
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            editor->importPackButton()->setFocus();
            QApplication::sendEvent(editor, &enter);
        },
        [&] { editor->close(); },
    };
    for (const auto& close : closings) {
        editor->open();
        ASSERT_TRUE(editor->isVisible());
        editor->deleteMeme("nothing.png");
        settle(*editor);
        EXPECT_EQ(editor->status(), "Deleted nothing.png.");
        close();
        EXPECT_FALSE(editor->isVisible());
        EXPECT_EQ(f.panels->opens, 0);
    }
    editor->open();
    EXPECT_TRUE(editor->status().isEmpty());
    EXPECT_EQ(editor->entries().size(), 1);
    delete editor;
}
