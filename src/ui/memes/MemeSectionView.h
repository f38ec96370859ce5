#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "memes/MemeEmotion.h"
#include "memes/MemeManifestEntry.h"

class MemeCard;
class MemeDropArea;
class MemeThumbnailCache;
class QLabel;
class QMimeData;

// One section of the meme editor: a heading with the number of its memes (or its hint while it has none) and a
// drop area holding a grid of cards. Images dropped on it are handed to `onDrop` with the section's tag.
class MemeSectionView : public QWidget
{
    Q_OBJECT

public:
    using DropHandler = std::function<void(const QMimeData&, std::optional<MemeEmotion>)>;
    using RemoveTagHandler = std::function<void(QString file, MemeEmotion emotion)>;
    using DeleteHandler = std::function<void(QString file)>;

    struct Callbacks
    {
        DropHandler onDrop;
        RemoveTagHandler onRemoveTag;
        DeleteHandler onDelete;
    };

    static constexpr int itemSpacing = 10;
    static constexpr int areaPadding = 8;
    static constexpr int minimumAreaHeight = 60;

    MemeSectionView(QString title, QString hint, std::optional<MemeEmotion> tag, bool isInbox, QString directory,
                    MemeThumbnailCache* thumbnails, Callbacks callbacks, QWidget* parent = nullptr);

    // Shows these entries, in this order, reusing the cards of files already shown.
    void setEntries(const QList<MemeManifestEntry>& entries);
    const QList<MemeManifestEntry>& entries() const { return m_entries; }

    const QString& title() const { return m_title; }
    std::optional<MemeEmotion> tag() const { return m_tag; }
    bool isInbox() const { return m_isInbox; }
    QLabel* titleLabel() const { return m_titleLabel; }
    // The number of entries, or "— " and the hint while there are none.
    QLabel* countLabel() const { return m_countLabel; }
    QWidget* dropArea() const;
    // The cards in entry order.
    const QList<MemeCard*>& cards() const { return m_cards; }
    // The first card of `file`, if shown.
    MemeCard* card(const QString& file) const;
    // A drag is over the drop area.
    bool isTargeted() const;

private:
    friend class MemeDropArea;
    void drop(const QMimeData& data);

    QString m_title;
    QString m_hint;
    std::optional<MemeEmotion> m_tag;
    bool m_isInbox;
    QString m_directory;
    MemeThumbnailCache* m_thumbnails;
    Callbacks m_callbacks;
    QList<MemeManifestEntry> m_entries;
    QList<MemeCard*> m_cards;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    MemeDropArea* m_dropArea = nullptr;
};
