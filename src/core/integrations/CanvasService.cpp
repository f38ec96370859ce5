/*
 * Fetches courses and assignments over HTTP, decodes them and hands them to CanvasSyncLogic, whose
 * items go into the reference store. Every request runs through get, which checks the token and
 * address first and turns bad answers into CanvasError. sync records the outcome of a pass in
 * m_state, which the reminder methods also change, and each such change is followed by persist.
 */
#include "integrations/CanvasService.h"

#include <QDir>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>

#include <optional>

#include "integrations/CanvasError.h"
#include "integrations/CanvasSyncLogic.h"
#include "memory/ReferenceMemoryStore.h"
#include "net/HttpExchange.h"
#include "net/NetworkError.h"
#include "util/Text.h"

namespace {

// Reports malformed JSON and JSON of the wrong shape as the same decoding error, with the detail
// cut to 200 characters.
template <typename T> T decode(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw CanvasError::decoding(
            Text::prefix(parseError.errorString() + QStringLiteral(" at offset %1").arg(parseError.offset), 200));
    try {
        const QJsonValue root = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        return Json::decode<T>(root);
    } catch (const DecodingError& e) {
        throw CanvasError::decoding(Text::prefix(e.message(), 200));
    }
}

// The body as text, or nothing when it is not valid UTF-8.
QString utf8OrEmpty(const QByteArray& body)
{
    // Stateless makes a sequence cut off at the end of the body count as an error. The assignment
    // to QString is what runs the decoder, so hasError must be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    return decoder.hasError() ? QString() : text;
}

} // namespace

CanvasService::CanvasService(const QString& directory, QNetworkAccessManager* session, const Clock& clock,
                             double requestTimeout)
    : m_session(session), m_clock(&clock), m_requestTimeout(requestTimeout)
{
    if (!directory.isEmpty()) {
        m_store = std::make_unique<JSONFileStore>(QDir(directory).filePath(QStringLiteral("canvas.json")));
        // Without a loaded state the defaults of CanvasSyncState stay in force.
        if (auto loaded = m_store->load<CanvasSyncState>())
            m_state = *loaded;
    }
}

QString CanvasService::coursesPath()
{
    return QStringLiteral("/api/v1/courses?per_page=100&include[]=term&include[]=total_scores");
}

QString CanvasService::assignmentsPath(qint64 courseID)
{
    return QStringLiteral("/api/v1/courses/%1/assignments?per_page=100&include[]=submission&order_by=due_at")
        .arg(courseID);
}

bool CanvasService::syncDue(const QDateTime& now, qint64 intervalMinutes) const
{
    return CanvasSyncLogic::syncDue(m_state.lastSyncAt, now, intervalMinutes);
}

// The strings are taken by value because the coroutine frame must own them while it is suspended;
// references could dangle by the time it resumes.
QCoro::Task<QByteArray> CanvasService::get(QString baseURL, QString path, QString token)
{
    if (token.isEmpty())
        throw CanvasError::notConfigured(QStringLiteral("no API token"));
    QString joined = baseURL;
    // The paths begin with a slash, so one trailing slash of the base is dropped to avoid a double
    // one.
    if (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    joined += path;
    const QUrl url(joined, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw CanvasError::notConfigured(QStringLiteral("bad base URL: ") + baseURL);
    // The QPointer turns null once the session is destroyed, which ends here as an error instead
    // of a dangling pointer.
    QNetworkAccessManager* session = m_session.data();
    if (!session)
        throw CanvasError::notConfigured(QStringLiteral("no HTTP session"));

    HttpExchange::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.secret = HttpExchange::Secret::bearer(token);
    request.idleTimeout = m_requestTimeout;
    request.maxBodyBytes = maxResponseBytes;
    // The optional lets construction happen inside the try block while the exchange lives on for
    // the awaits below.
    std::optional<HttpExchange> exchange;
    try {
        exchange.emplace(session, std::move(request));
    } catch (const NetworkError& e) {
        if (e.kind() != NetworkError::Kind::insecureAddress)
            throw;
        throw CanvasError::notConfigured(QStringLiteral("the token is sent only over https: ") + baseURL);
    }

    // A missing status becomes -1, which lies outside 200 to 299 and so ends as an http error.
    const int status = (co_await exchange->response()).value_or(-1);
    if (status == 401)
        throw CanvasError::invalidToken();
    QByteArray body;
    try {
        body = co_await exchange->readBody();
    } catch (const NetworkError& e) {
        // When reading stops at the limit, body was never assigned. A success status then fails as
        // not understood, while an error status goes on to the http error below with an empty
        // body.
        if (e.kind() != NetworkError::Kind::bodyTooLarge)
            throw;
        if (status >= 200 && status <= 299)
            throw CanvasError::decoding(e.message());
        // Past the limit an error page keeps only its status.
    }
    if (status >= 200 && status <= 299)
        co_return body;
    throw CanvasError::http(status, utf8OrEmpty(body), exchange->sentSecretForms());
}

QCoro::Task<QList<CanvasCourse>> CanvasService::fetchCourses(QString baseURL, QString token)
{
    auto request = get(baseURL, coursesPath(), token);
    const QByteArray body = co_await std::move(request);
    co_return decode<QList<CanvasCourse>>(body);
}

QCoro::Task<QList<CanvasAssignment>> CanvasService::fetchAssignments(QString baseURL, QString token, qint64 courseID)
{
    auto request = get(baseURL, assignmentsPath(courseID), token);
    const QByteArray body = co_await std::move(request);
    co_return decode<QList<CanvasAssignment>>(body);
}

QCoro::Task<CanvasSyncState> CanvasService::sync(QString baseURL, QString token, ReferenceMemoryStore* reference)
{
    // Taken once before the first request, so the items and lastSyncAt of a pass carry the same
    // time however long the requests take.
    const QDateTime passTime = m_clock->now();
    qint64 courseCount = 0;
    qint64 deadlineCount = 0;
    try {
        auto coursesRequest = get(baseURL, coursesPath(), token);
        const QByteArray coursesBody = co_await std::move(coursesRequest);
        const QList<CanvasCourse> courses = decode<QList<CanvasCourse>>(coursesBody);
        for (const CanvasCourse& course : courses) {
            // Items are stored as the pass goes along, so a later failure leaves those already
            // upserted in place.
            if (const auto item = CanvasSyncLogic::courseItem(course, passTime)) {
                reference->upsertItem(*item);
                ++courseCount;
            }
        }
        for (const CanvasCourse& course : CanvasSyncLogic::selectAssignmentCourses(courses)) {
            auto assignmentsRequest = get(baseURL, assignmentsPath(course.id), token);
            const QByteArray body = co_await std::move(assignmentsRequest);
            for (const CanvasAssignment& assignment : decode<QList<CanvasAssignment>>(body)) {
                if (const auto item = CanvasSyncLogic::deadlineItem(assignment, course, passTime)) {
                    reference->upsertItem(*item);
                    ++deadlineCount;
                }
            }
        }
    } catch (const std::exception& e) {
        // A failed pass also moves lastSyncAt, so syncDue counts from the attempt. The two counts
        // are left alone and still describe the last pass that succeeded.
        m_state.lastSyncAt = passTime;
        m_state.lastStatus = QStringLiteral("failed");
        // The error text is saved to disk and shown, so the token is taken out first.
        m_state.lastError = HttpExchange::withoutSecret(QString::fromStdString(e.what()), token);
        persist();
        throw;
    }

    m_state.lastSyncAt = passTime;
    m_state.lastStatus = QStringLiteral("ok");
    m_state.lastError.reset();
    m_state.courseCount = courseCount;
    m_state.deadlineCount = deadlineCount;
    // Trims the set as it is now, not as it was at the start, so keys marked while the pass was
    // suspended are included.
    m_state.remindedKeys = CanvasSyncLogic::trimmedReminderKeys(m_state.remindedKeys);
    persist();
    const CanvasSyncState result = m_state;
    co_return result;
}

void CanvasService::markReminded(const QString& key)
{
    m_state.remindedKeys.insert(key);
    persist();
}

void CanvasService::unmarkReminded(const QString& key)
{
    m_state.remindedKeys.erase(key);
    persist();
}

void CanvasService::persist()
{
    // There is no store when the service was built without a directory, and the state then stays
    // in memory.
    if (m_store)
        m_store->saveInBackground(m_state, QStringLiteral("canvas state"));
}
