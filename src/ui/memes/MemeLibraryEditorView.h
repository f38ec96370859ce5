#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include <QCoroTask>

#include "memes/ImportResult.h"
#include "memes/MemeEmotion.h"
#include "memes/MemeManifestEntry.h"

class AppCoordinator;
class FilePanels;
class MemeSectionView;
class MemeThumbnailCache;
class QLabel;
class QMimeData;
class QPushButton;

// The meme library editor: every entry of the user's memes.json as a card, in an inbox of untagged memes and one
// section per emotion. Images dropped on a section are imported with its tag; a card's button removes that tag
// (or deletes the meme in the inbox); packs are imported and exported through file panels. Every change goes
// through the coordinator's meme commands, after which the entries are read again.
//
// A window-modal sheet: create it over the window that presents it and call open(). "Done", Escape and the
// title-bar close all close it; the presenter deletes it (or sets Qt::WA_DeleteOnClose) once `finished` fires.
class MemeLibraryEditorView : public QDialog
{
    Q_OBJECT

public:
    struct Options
    {
        // The open and save panels; the desktop's file dialogs when not given.
        std::shared_ptr<FilePanels> panels;
        // Where dropped image data is written before it is imported; the system's temporary folder when empty.
        QString temporaryDirectory;
    };

    static constexpr int smallestWidth = 640;
    static constexpr int smallestHeight = 480;

    explicit MemeLibraryEditorView(AppCoordinator* coordinator, QWidget* parent = nullptr, Options options = {});
    ~MemeLibraryEditorView() override;

    QSize sizeHint() const override { return {720, 600}; }

    // "Added 2; couldn't use 1: x.txt." and so on; "Nothing imported." when both lists are empty.
    static QString statusLine(const ImportResult& result);
    // The line that says where the memes folder is when no file manager opened it.
    static QString folderNotOpened(const QString& folder);
    // Entries none of whose tags is exactly an emotion's stored value, in their order.
    static QList<MemeManifestEntry> untaggedEntries(const QList<MemeManifestEntry>& entries);

    // The user manifest's entries as last read.
    const QList<MemeManifestEntry>& entries() const { return m_entries; }
    // The one-line result of the last action that reports one; empty at first.
    const QString& status() const { return m_status; }

    MemeSectionView* inboxSection() const { return m_sections.first(); }
    MemeSectionView* section(MemeEmotion emotion) const;
    // The inbox, then one section per emotion in declaration order.
    const QList<MemeSectionView*>& sections() const { return m_sections; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* helpLabel() const { return m_help; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    QPushButton* importPackButton() const { return m_importPack; }
    QPushButton* exportPackButton() const { return m_exportPack; }
    QPushButton* doneButton() const { return m_done; }
    MemeThumbnailCache& thumbnails() const { return *m_thumbnails; }
    // Actions started and not finished yet (imports, tag removals, deletions, packs).
    int runningActions() const { return m_running; }

    // Reads the coordinator's user entries and shows them; the library is not reloaded for this.
    void reloadEntries();

    void openFolder();
    void importPack();
    void exportPack();
    // Starts one import per usable item of the drop: each file URL, or else the image data.
    void handleDrop(const QMimeData& data, std::optional<MemeEmotion> emotion);
    void removeTag(QString file, MemeEmotion emotion);
    void deleteMeme(QString file);

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Running;

    void setStatus(const QString& status);
    void showEntries();
    void start(QCoro::Task<void> task);
    static QCoro::Task<void> importURLs(QPointer<MemeLibraryEditorView> self, QStringList paths,
                                        std::optional<MemeEmotion> emotion);
    static QCoro::Task<void> importImageData(QPointer<MemeLibraryEditorView> self, QByteArray bytes, QImage image,
                                             std::optional<MemeEmotion> emotion);
    static QCoro::Task<void> importPackFrom(QPointer<MemeLibraryEditorView> self, QString path);
    static QCoro::Task<void> exportPackTo(QPointer<MemeLibraryEditorView> self, QString path);
    static QCoro::Task<void> removeTagOf(QPointer<MemeLibraryEditorView> self, QString file, MemeEmotion emotion);
    static QCoro::Task<void> deleteFile(QPointer<MemeLibraryEditorView> self, QString file);

    QPointer<AppCoordinator> m_coordinator;
    std::shared_ptr<FilePanels> m_panels;
    QString m_temporaryDirectory;
    QString m_userDirectory;
    QList<MemeManifestEntry> m_entries;
    QString m_status;
    int m_running = 0;
    MemeThumbnailCache* m_thumbnails = nullptr;
    QList<MemeSectionView*> m_sections;
    QLabel* m_title = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_help = nullptr;
    QPushButton* m_openFolder = nullptr;
    QPushButton* m_importPack = nullptr;
    QPushButton* m_exportPack = nullptr;
    QPushButton* m_done = nullptr;
};
