#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>

#include <memory>

#include "integrations/CanvasAssignment.h"
#include "integrations/CanvasCourse.h"
#include "integrations/CanvasSyncState.h"
#include "storage/JSONFileStore.h"
#include "util/Clock.h"

class ReferenceMemoryStore;

// Reads a Canvas account, read-only, into reference memory and remembers which deadline check-ins were sent.
// The token travels only in the Authorization header, only to the configured Canvas host (redirects stay on
// its origin), and only over https or plain http to a loopback host. Errors are CanvasError, or NetworkError
// for a failed connection; an answer past maxResponseBytes is not read further and fails as not understood. Passes may
// overlap; each writes its result into the state only at its end.
class CanvasService
{
public:
    static constexpr double defaultRequestTimeout = 30;
    // A page of 100 courses or assignments, descriptions included, is a small part of this.
    static constexpr qint64 maxResponseBytes = 16 * 1024 * 1024;

    // Without a directory the state lives in memory only. `session` and `clock` must outlive the service.
    // requestTimeout: idle time-out in seconds (no bytes moving for that long fails the request).
    CanvasService(const QString& directory, QNetworkAccessManager* session, const Clock& clock = Clock::system(),
                  double requestTimeout = defaultRequestTimeout);

    CanvasSyncState state() const { return m_state; }
    bool syncDue(const QDateTime& now, qint64 intervalMinutes) const;

    QCoro::Task<QList<CanvasCourse>> fetchCourses(QString baseURL, QString token);
    QCoro::Task<QList<CanvasAssignment>> fetchAssignments(QString baseURL, QString token, qint64 courseID);

    // One pass: courses, then the assignments of the current term's courses, upserted into `reference`
    // (which must outlive the pass). Throws the error that ended the pass after recording it.
    QCoro::Task<CanvasSyncState> sync(QString baseURL, QString token, ReferenceMemoryStore* reference);

    void markReminded(const QString& key);
    void unmarkReminded(const QString& key);

    static QString coursesPath();
    static QString assignmentsPath(qint64 courseID);

private:
    QCoro::Task<QByteArray> get(QString baseURL, QString path, QString token);
    void persist();

    CanvasSyncState m_state;
    std::unique_ptr<JSONFileStore> m_store;
    QPointer<QNetworkAccessManager> m_session;
    const Clock* m_clock;
    double m_requestTimeout;
};
