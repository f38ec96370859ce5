#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <optional>

class QWidget;

// Thumbnails of the meme editor's cards, decoded on worker threads at the size they are drawn and kept by path,
// modification time and size, so a refresh or a repaint never decodes a file again unless it changed.
class MemeThumbnailCache : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        pending,
        ready,
        failed
    };

    struct Lookup
    {
        State state = State::pending;
        QPixmap pixmap;
    };

    // `box`: the drawn frame in device pixels; each thumbnail covers it with its aspect ratio kept.
    explicit MemeThumbnailCache(QSize box, QObject* parent = nullptr);
    ~MemeThumbnailCache() override;

    // The thumbnail of the file as it is on disk now; when it is not known yet, a decode starts and `requester`
    // is repainted once it ends.
    Lookup thumbnail(const QString& path, QWidget* requester);

    // Decodes one image scaled down to cover `box`, its orientation applied; nothing when the file is no image,
    // does not decode, or is larger than the image allocation limit lets Qt decode.
    static std::optional<QImage> decode(const QString& path, QSize box);

    // How many decodes have been started.
    int decodesStarted() const { return m_decodesStarted; }
    // Whether a decode is running or queued.
    bool isBusy() const { return m_running > 0; }

Q_SIGNALS:
    void idle();

private:
    struct Entry
    {
        Lookup lookup;
        QList<QPointer<QWidget>> waiting;
    };

    QThreadPool m_pool;
    QSize m_box;
    QHash<QString, Entry> m_entries;
    int m_decodesStarted = 0;
    int m_running = 0;
};
