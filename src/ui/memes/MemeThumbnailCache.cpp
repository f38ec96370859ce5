/*
 * Hands out thumbnails without blocking the caller: the first request for a file queues a decode
 * on a private thread pool and returns a pending result. When the decode ends, its result is
 * stored and the waiting widgets are repainted, so that their next request finds it. The map and
 * counters have no lock and belong to the GUI thread; workers run only the static decode, on
 * copied arguments.
 */
#include "memes/MemeThumbnailCache.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageIOHandler>
#include <QImageReader>
#include <QWidget>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

MemeThumbnailCache::MemeThumbnailCache(QSize box, QObject* parent) : QObject(parent), m_box(box)
{
    // Half the ideal thread count, kept within 1 to 4: 1 gives 1, 6 gives 3, 16 gives 4.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

MemeThumbnailCache::~MemeThumbnailCache()
{
    // Dropping the queued decodes first limits the wait to those already running.
    m_pool.clear();
    m_pool.waitForDone();
}

MemeThumbnailCache::Lookup MemeThumbnailCache::thumbnail(const QString& path, QWidget* requester)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {State::failed, {}};
    // A file rewritten in place gets a new key, and with it a fresh decode.
    const QString key = path + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
                        QLatin1Char('\n') + QString::number(info.size());
    const auto found = m_entries.find(key);
    if (found != m_entries.end()) {
        if (found->lookup.state == State::pending && requester && !found->waiting.contains(requester))
            found->waiting.append(requester);
        return found->lookup;
    }

    Entry& entry = m_entries[key];
    if (requester)
        entry.waiting.append(requester);
    ++m_decodesStarted;
    ++m_running;
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    // The entry is looked up again by key, since inserts made meanwhile can move entries within
    // the hash and invalidate a reference.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        --m_running;
        const auto it = m_entries.find(key);
        if (it != m_entries.end()) {
            const std::optional<QImage> image = watcher->future().result();
            if (image) {
                it->lookup = {State::ready, QPixmap::fromImage(*image)};
            } else {
                it->lookup = {State::failed, {}};
            }
            const QList<QPointer<QWidget>> waiting = std::exchange(it->waiting, {});
            // Widgets destroyed during the decode have become null here.
            for (const QPointer<QWidget>& widget : waiting)
                if (widget)
                    widget->update();
        }
        if (m_running == 0)
            Q_EMIT idle();
    });
    // Set after connecting, so the finished signal can't be missed.
    watcher->setFuture(QtConcurrent::run(&m_pool, &MemeThumbnailCache::decode, path, m_box));
    return entry.lookup;
}

std::optional<QImage> MemeThumbnailCache::decode(const QString& path, QSize box)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // Refused up front, as Qt would refuse the full decode: a header can claim any size.
        const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
        // Counts 4 bytes per pixel, in 64 bits to avoid overflow. With a limit of 256 MB, 8000 x
        // 8000 passes and 10000 x 10000 is refused. A limit of 0 means none.
        if (limit > 0 && qint64(size.width()) * size.height() * 4 > limit)
            return std::nullopt;
        const QSize upright =
            reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed() : size;
        // The larger ratio makes the result cover the box. A 4000 x 2000 file turned by 90 degrees
        // is 2000 x 4000 upright; for a 500 x 250 box the factor is 0.25, so it is read at 1000 x
        // 500, before the turn. Smaller images aren't enlarged.
        const double factor = std::max(double(box.width()) / upright.width(), double(box.height()) / upright.height());
        if (factor < 1.0)
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(size.width() * factor))),
                                       std::max(1, int(std::ceil(size.height() * factor)))));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}
