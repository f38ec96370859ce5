#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "memes/MemeManifestEntry.h"

class MemeThumbnailCache;
class QAbstractButton;
class QAction;
class QLabel;

// One meme of the editor: its thumbnail (or a warning sign when the file is no image), its label, a button over
// the thumbnail's corner while the pointer is over the card (delete in the inbox, remove the section's tag
// elsewhere) and a context menu that deletes.
class MemeCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int thumbnailWidth = 96;
    static constexpr int thumbnailHeight = 64;

    MemeCard(const MemeManifestEntry& entry, QString directory, bool isInbox, MemeThumbnailCache* thumbnails,
             std::function<void()> onRemove, std::function<void()> onDelete, QWidget* parent = nullptr);

    const MemeManifestEntry& entry() const { return m_entry; }
    // A card is reused for the same file when the entries are read again.
    void setEntry(const MemeManifestEntry& entry);
    bool isInbox() const { return m_isInbox; }

    // The entry's name when it has one, else its file.
    QString title() const;
    QLabel* label() const { return m_label; }
    bool isHovering() const { return m_hovering; }
    // Null until the pointer first enters; shown only while it is over the card.
    QAbstractButton* hoverButton() const { return m_hoverButton; }
    // "trash" on inbox cards, "xmark" on the others.
    QString hoverSymbol() const;
    // The context menu's one item, "Delete meme".
    QAction* deleteAction() const { return m_deleteAction; }
    // Whether the thumbnail is the warning sign (the file did not decode as an image).
    bool showsPlaceholder() const;

    // Draws a symbol from the desktop's icon theme, tinted, or a drawn stand-in when the theme lacks it.
    static void paintSymbol(QPainter& painter, const QString& symbol, const QRectF& box, const QColor& color);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void setHovering(bool hovering);
    QString path() const;

    MemeManifestEntry m_entry;
    QString m_directory;
    bool m_isInbox;
    MemeThumbnailCache* m_thumbnails;
    std::function<void()> m_onRemove;
    std::function<void()> m_onDelete;
    QLabel* m_label = nullptr;
    QAbstractButton* m_hoverButton = nullptr;
    QAction* m_deleteAction = nullptr;
    bool m_hovering = false;
};
