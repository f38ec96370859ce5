#include "net/HttpExchange.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVarLengthArray>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>
#include <optional>

#include "net/NetworkError.h"
#include "net/TextEscapes.h"

namespace {

// Set on a reply ended by cancelAll, so its end reads as cancelled rather than as the idle time-out (Qt ends both
// the same way).
const char* const cancelledProperty = "quillmereCancelled";
// Set on a reply once Qt has written its whole request.
const char* const sentProperty = "quillmereSent";

// Failures of the connection itself, as opposed to the error codes Qt derives from an HTTP status of 400 or more. A
// redirect that was not followed is an answer like any other status. Over HTTP/2 a stream the server reset ends as a
// protocol failure, or as the code of its reason (INTERNAL_ERROR is InternalServerError) whatever the status was.
bool isTransportFailure(const QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError || error == QNetworkReply::InsecureRedirectError ||
        error == QNetworkReply::TooManyRedirectsError)
        return false;
    if (error < QNetworkReply::ProxyConnectionRefusedError || error == QNetworkReply::ProtocolFailure ||
        error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ContentReSendError)
        return true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() < 400;
}

// Whether an HTTP/2 server said it processed nothing of the request, so that it is safe to send again: a stream past
// the last one it took before it went away (GOAWAY; Qt 6.4 reports ContentReSendError, which a refused rewind of our
// own also is), a stream it refused (RST_STREAM with REFUSED_STREAM) or one Qt could not start after a GOAWAY. Qt
// tells the last two only by their words.
bool serverTookNothing(const QNetworkReply* reply, bool rewindRefused)
{
    switch (reply->error()) {
    case QNetworkReply::ContentReSendError:
        return !rewindRefused;
    case QNetworkReply::ProtocolFailure:
        return reply->errorString() == QLatin1String("Server refused a stream");
    case QNetworkReply::ProtocolUnknownError:
        return reply->errorString() == QLatin1String("GOAWAY received, cannot start a request");
    default:
        return false;
    }
}

NetworkError cancelled()
{
    return NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

// What Qt reports when the server closes the connection before the answer is complete.
NetworkError connectionClosed()
{
    return NetworkError(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

// Ends an unfinished download. A reply that already carries an error (from its HTTP status) is left to end with
// its deletion: aborting it would report a second error.
void stop(QNetworkReply* reply)
{
    if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

// The name of the session's mark that an answer came from `url`'s server on a connection it did not close with it.
QByteArray answeredProperty(const QUrl& url)
{
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    return "quillmereAnswered " + url.scheme().toUtf8() + "://" + url.host().toLower().toUtf8() + ':' +
           QByteArray::number(port);
}

// Whether the session may hold a connection to `url`'s server that an earlier answer left open, so that Qt may send
// the next request on it. Nothing tells when Qt closes one or the server does, nor whether a reader that let a reply
// go at the end of what it wanted (a stream's end marker) left its connection open: Qt keeps it when the answer's
// last bytes had come by then. So once an answer came, the session may hold one.
bool mayHoldKeptConnection(const QNetworkAccessManager* session, const QUrl& url)
{
    return session->property(answeredProperty(url).constData()).toBool();
}

// Marks the session once an answer's head came on a connection the server does not close after it.
void noteAnswerOf(QNetworkAccessManager* session, const QNetworkReply* reply)
{
    if (!session || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
        reply->rawHeader("Connection").compare("close", Qt::CaseInsensitive) == 0)
        return;
    session->setProperty(answeredProperty(reply->url()).constData(), true);
}

} // namespace

// The request body of one hop. Qt's HTTP layer quietly sends a request again when the server closes the connection
// before answering, so a paid call could be made twice or more; the rewind such a resend needs is refused once any
// byte has gone out, and the reply fails instead (Qt reports ContentReSendError). One resend is allowed, as browsers
// make it: when the request may have gone out on a connection kept open after an earlier answer and nothing of its
// answer came, the server most likely closed that idle connection as the request arrived, and Qt sends it on a new
// one. Qt also rewinds the body when a 307 or 308 arrives, whatever the redirect policy; that comes after an answer
// and sends nothing, so it is allowed.
//
// Over TLS Qt learns of the close twice (the peer's TLS close, then the socket's), and may hand the request to the
// closed kept connection once more between the two; nothing of it can reach the server there. Every TLS connection
// Qt makes for the request shows its handshake first, so a body handed out without one went on the kept connection,
// and its rewind is allowed too.
class HttpExchange::SendOnceBody : public QIODevice
{
public:
    explicit SendOnceBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    // The reply that reads this body; it also owns it. `mayBeKept`: the session may hold a kept connection for it.
    void attach(QNetworkReply* reply, bool mayBeKept)
    {
        m_reply = reply;
        m_mayBeKept = mayBeKept;
        m_tls = reply->url().scheme() == QLatin1String("https");
        setParent(reply);
        // Qt reports a connection it opens for the request itself (not every one: one it does not report counts as
        // maybe kept, so a server that read the request there and closed may get it once more, but none is lost);
        // over TLS, each one's handshake. The reports come through the same queue as the rewind and the reads, so
        // they are known by then.
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, this, [this] { m_mayBeKept = false; });
        QObject::connect(reply, &QNetworkReply::encrypted, this, [this] { m_mayBeKept = false; });
    }
    bool resendRefused() const { return m_resendRefused; }
    // Whether any of it has been handed to Qt to send.
    bool wentOut() const { return m_wentOut; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }

    bool seek(qint64 position) override
    {
        if (position != 0)
            return refuse();
        const bool answered = m_reply && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (m_handedOut > 0 && !answered) {
            // Handed out on a connection made for it, the server may have read it.
            if (m_handedOutOnOwn)
                return refuse();
            // Over plain HTTP Qt opens a new connection for the resend without reporting it: once is the bound.
            // Over TLS a resend on a new connection shows its handshake; Qt itself tries no more than three times.
            if (m_tls ? m_keptRewinds >= maxKeptRewinds : m_keptRewinds >= 1)
                return refuse();
            ++m_keptRewinds;
        }
        m_handedOut = 0;
        m_handedOutOnOwn = false;
        return QIODevice::seek(0);
    }
    bool reset() override { return seek(0); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_data.size()) - pos());
        if (n <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + pos(), size_t(n));
        m_handedOut += n;
        m_handedOutOnOwn = m_handedOutOnOwn || !m_mayBeKept;
        m_wentOut = true;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr int maxKeptRewinds = 3;

    bool refuse()
    {
        m_resendRefused = true;
        return false;
    }

    QByteArray m_data;
    QPointer<QNetworkReply> m_reply;
    qint64 m_handedOut = 0;
    bool m_mayBeKept = false;
    bool m_tls = false;
    // Some of what was handed out since the last rewind went on a connection made for the request.
    bool m_handedOutOnOwn = false;
    int m_keptRewinds = 0;
    bool m_wentOut = false;
    bool m_resendRefused = false;
};

HttpExchange::Secret HttpExchange::Secret::bearer(const QString& token)
{
    return {QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8(), token};
}

HttpExchange::Secret HttpExchange::Secret::plain(const QByteArray& header, const QString& key)
{
    return {header, key.toUtf8(), key};
}

bool HttpExchange::maySendSecret(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
}

QStringList HttpExchange::Secret::forms() const
{
    return secretForms({QString::fromUtf8(value), secret});
}

QStringList HttpExchange::secretForms(const QStringList& secrets)
{
    QStringList forms;
    const auto add = [&forms](const QString& form) {
        if (!forms.contains(form))
            forms.append(form);
    };
    for (const QString& secret : secrets) {
        // A one-line text collapses runs of blanks.
        for (const QString& form : {secret, secret.trimmed(), secret.simplified()}) {
            if (form.trimmed().isEmpty())
                continue;
            add(form);
            // Base64 has to be encoded whole; the other escapings are read a character at a time.
            const QByteArray utf8 = form.toUtf8();
            for (const auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
                add(QString::fromLatin1(utf8.toBase64(alphabet | QByteArray::KeepTrailingEquals)));
                add(QString::fromLatin1(utf8.toBase64(alphabet | QByteArray::OmitTrailingEquals)));
            }
        }
    }
    // A form inside a longer one must not leave the rest of the longer one behind.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return forms;
}

namespace {

using TextEscapes::Reading;
using Readings = QVarLengthArray<Reading, 4>;
using FormIndexes = QVarLengthArray<qsizetype, 8>;

// Every way to read one character at `at`: as it stands, or as an HTML entity, a JSON escape or a percent escape
// (once or twice, its percent sign itself perhaps an entity) of it.
Readings readingsAt(QStringView text, qsizetype at)
{
    Readings readings;
    const QChar first = text[at];
    if (first.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        readings.append({QChar::surrogateToUcs4(first, text[at + 1]), at + 2});
    else
        readings.append({first.unicode(), at + 1});
    const auto addPercentEscapes = [&] {
        for (const bool twice : {false, true}) {
            if (const auto escape = TextEscapes::percentEscapeAt(text, at, twice))
                readings.append(*escape);
        }
    };
    if (first == u'&') {
        if (const auto entity = TextEscapes::entityAt(text, at)) {
            readings.append(*entity);
            if (entity->character == U'%')
                addPercentEscapes();
        }
    } else if (first == u'\\') {
        if (const auto escape = TextEscapes::jsonEscapeAt(text, at))
            readings.append(*escape);
    } else if (first == u'%') {
        addPercentEscapes();
    }
    return readings;
}

// Where `form` ends when read from `at`, each character as itself or escaped; the farthest such end.
std::optional<qsizetype> formEndAt(QStringView text, const Readings& first, const QList<uint>& form)
{
    QVarLengthArray<qsizetype, 4> ends;
    for (const Reading& reading : first) {
        if (reading.character == form.front())
            ends.append(reading.end);
    }
    for (qsizetype index = 1; index < form.size() && !ends.isEmpty(); ++index) {
        QVarLengthArray<qsizetype, 4> next;
        for (const qsizetype from : std::as_const(ends)) {
            if (from >= text.size())
                continue;
            for (const Reading& reading : readingsAt(text, from)) {
                if (reading.character == form[index] && !next.contains(reading.end))
                    next.append(reading.end);
            }
        }
        ends = next;
    }
    if (ends.isEmpty())
        return std::nullopt;
    return *std::max_element(ends.cbegin(), ends.cend());
}

} // namespace

QString HttpExchange::withoutSecrets(QString text, const QStringList& forms)
{
    QList<QList<uint>> characters;
    // The forms by their first character, so that each place is tried only against the forms that may start there.
    QVarLengthArray<std::pair<uint, FormIndexes>, 16> startingWith;
    // Where a form may start: at its own first character (its first UTF-16 unit, as the text is read), or at an
    // escape. Most of a long body is passed over on one look-up a character.
    std::bitset<0x10000> mayStart;
    for (const char16_t escape : {u'&', u'\\', u'%'})
        mayStart.set(escape);
    for (const QString& form : forms) {
        if (form.isEmpty())
            continue;
        mayStart.set(form.front().unicode());
        characters.append(form.toUcs4());
        const uint front = characters.last().front();
        auto found = std::find_if(startingWith.begin(), startingWith.end(),
                                  [front](const auto& start) { return start.first == front; });
        if (found == startingWith.end()) {
            startingWith.append({front, {}});
            found = startingWith.end() - 1;
        }
        found->second.append(characters.size() - 1);
    }
    if (characters.isEmpty())
        return text;
    const auto startingWithCharacter = [&startingWith](uint character) -> const FormIndexes* {
        const auto found = std::find_if(startingWith.cbegin(), startingWith.cend(),
                                        [character](const auto& start) { return start.first == character; });
        return found == startingWith.cend() ? nullptr : &found->second;
    };
    QString clean;
    qsizetype copied = 0;
    qsizetype at = 0;
    const QChar* data = text.constData();
    FormIndexes merged;
    while (at < text.size()) {
        if (!mayStart[data[at].unicode()]) {
            ++at;
            continue;
        }
        const Readings readings = readingsAt(text, at);
        // Read as it stands, the character's own list; escaped, the lists of each reading in their order.
        const FormIndexes* candidates = startingWithCharacter(readings.front().character);
        if (readings.size() > 1) {
            merged = candidates ? *candidates : FormIndexes();
            for (qsizetype index = 1; index < readings.size(); ++index) {
                if (const FormIndexes* more = startingWithCharacter(readings[index].character)) {
                    for (const qsizetype form : *more) {
                        if (!merged.contains(form))
                            merged.append(form);
                    }
                }
            }
            // The forms come longest first: where two start here, the longer one is taken.
            std::sort(merged.begin(), merged.end());
            candidates = &merged;
        }
        std::optional<qsizetype> end;
        if (candidates) {
            for (const qsizetype form : *candidates) {
                if ((end = formEndAt(text, readings, characters[form])))
                    break;
            }
        }
        if (!end) {
            ++at;
            continue;
        }
        // Grown once: a long body echoing the secret all along would otherwise be copied again and again.
        if (clean.isNull())
            clean.reserve(text.size());
        clean += QStringView(text).mid(copied, at - copied);
        clean += QStringLiteral("[redacted]");
        at = copied = *end;
    }
    if (copied == 0)
        return text;
    clean += QStringView(text).mid(copied);
    return clean;
}

QString HttpExchange::withoutSecret(QString text, const QString& secret)
{
    return withoutSecrets(std::move(text), secretForms({secret}));
}

void HttpExchange::cancelAll(QNetworkAccessManager* session)
{
    if (!session)
        return;
    const QList<QNetworkReply*> replies = session->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (reply->isFinished())
            continue;
        reply->setProperty(cancelledProperty, true);
        reply->abort();
    }
}

HttpExchange::HttpExchange(QNetworkAccessManager* session, Request request)
    : m_session(session), m_method(request.method), m_body(std::move(request.body)),
      m_maxBodyBytes(request.maxBodyBytes)
{
    if (request.secret) {
        // The secret travels in a header: it may go only where nobody on the way can read it.
        if (!maySendSecret(request.url))
            throw NetworkError::insecureAddress(request.url);
        m_secretForms = request.secret->forms();
    }
    if (!session)
        throw cancelled();

    for (const auto& [name, value] : request.headers)
        m_request.setRawHeader(name, value);
    if (request.secret)
        m_request.setRawHeader(request.secret->header, request.secret->value);
    m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_request.setTransferTimeout(std::max(1, int(std::lround(request.idleTimeout * 1000.0))));
    start(request.url);
}

void HttpExchange::start(const QUrl& url)
{
    QNetworkRequest built = m_request;
    built.setUrl(url);
    QNetworkAccessManager* session = m_session.data();
    if (!session) {
        m_reply = nullptr;
        return;
    }
    const bool mayBeKept = mayHoldKeptConnection(session, url);
    QNetworkReply* reply = nullptr;
    if (!m_body) {
        m_upload = nullptr;
        reply = m_method == "GET" ? session->get(built) : session->sendCustomRequest(built, m_method);
    } else {
        auto* upload = new SendOnceBody(*m_body);
        built.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
        if (m_method == "POST")
            reply = session->post(built, upload);
        else if (m_method == "PUT")
            reply = session->put(built, upload);
        else
            reply = session->sendCustomRequest(built, m_method, upload);
        upload->attach(reply, mayBeKept);
        m_upload = upload;
    }
    // Kept on the reply, which a late report may still reach after the exchange is gone.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [reply] { reply->setProperty(sentProperty, true); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, answered = QPointer<QNetworkAccessManager>(session)] { noteAnswerOf(answered, reply); });
    m_reply = reply;
}

bool HttpExchange::isFollowable() const
{
    const QNetworkReply* reply = m_reply.data();
    if (!reply || m_redirectsLeft <= 0)
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return false;
    const QByteArray location = reply->rawHeader("Location");
    if (location.isEmpty())
        return false;
    // The same scheme, host and port only, so the secret in the headers never reaches another server.
    const QUrl from = reply->url();
    const QUrl to = from.resolved(QUrl::fromEncoded(location));
    const auto defaultPort = [](const QUrl& url) {
        return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    };
    return to.isValid() && to.scheme() == from.scheme() && to.host().compare(from.host(), Qt::CaseInsensitive) == 0 &&
           defaultPort(to) == defaultPort(from);
}

bool HttpExchange::followRedirect()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || !reply->isFinished() || !isFollowable())
        return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    // 307 and 308 repeat the request as it was; the others turn it into a GET without a body, as browsers do.
    if (status != 307 && status != 308 && m_method != "GET" && m_method != "HEAD") {
        m_method = "GET";
        m_body.reset();
        m_request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    }
    --m_redirectsLeft;
    m_received = 0;
    m_lengthChecked = false;
    reply->deleteLater();
    start(target);
    return true;
}

bool HttpExchange::resendUnsent()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || !reply->isFinished() || m_unsentResendsLeft <= 0 || reply->property(cancelledProperty).toBool() ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    const bool unsent = reply->error() == QNetworkReply::RemoteHostClosedError &&
                        !reply->property(sentProperty).toBool() && !(m_upload && m_upload->wentOut());
    if (!unsent && !serverTookNothing(reply, m_upload && m_upload->resendRefused()))
        return false;
    --m_unsentResendsLeft;
    const QUrl url = reply->url();
    reply->deleteLater();
    start(url);
    return true;
}

HttpExchange::~HttpExchange()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply)
        return;
    stop(reply);
    // Deferred: the exchange may end inside a signal of its own reply.
    reply->deleteLater();
}

HttpExchange::ResponseWait HttpExchange::response()
{
    return ResponseWait(this);
}

HttpExchange::BytesWait HttpExchange::nextBytes()
{
    return BytesWait(this);
}

QCoro::Task<QByteArray> HttpExchange::readBody()
{
    QByteArray body;
    while (std::optional<QByteArray> piece = co_await nextBytes())
        body += *piece;
    co_return body;
}

QCoro::Task<QByteArray> HttpExchange::readBodyPrefix(qint64 limit)
{
    // Only the start is read, so a larger announced length is no failure.
    m_lengthChecked = true;
    QByteArray body;
    while (body.size() < limit) {
        std::optional<QByteArray> piece = co_await nextBytes();
        if (!piece)
            break;
        body += *piece;
    }
    body.truncate(limit);
    co_return body;
}

QString HttpExchange::redacted(QString text) const
{
    return withoutSecrets(std::move(text), m_secretForms);
}

bool HttpExchange::hasResponse() const
{
    const QNetworkReply* reply = m_reply.data();
    if (!reply || reply->isFinished())
        return true;
    // The status is known once body bytes arrive, unless it is a redirect whose end is awaited to follow it.
    return reply->bytesAvailable() > 0 && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() &&
           !isFollowable();
}

bool HttpExchange::hasBytes() const
{
    const QNetworkReply* reply = m_reply.data();
    return !reply || reply->isFinished() || (reply->bytesAvailable() > 0 && !isFollowable());
}

void HttpExchange::fail()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply)
        throw cancelled();
    // A resend Qt wanted is the lost connection it reacted to: that is the failure.
    if (reply->error() == QNetworkReply::ContentReSendError && m_upload && m_upload->resendRefused())
        throw connectionClosed();
    if (reply->property(cancelledProperty).toBool())
        throw cancelled();
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError) {
        // The idle time-out ends a reply as cancelled; nothing else here cancels one that is still read.
        throw NetworkError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    }
    throw NetworkError(reply->error(), reply->errorString());
}

std::optional<int> HttpExchange::takeResponse()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || reply->property(cancelledProperty).toBool())
        fail();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        return status.toInt();
    if (reply->error() != QNetworkReply::NoError)
        fail();
    return std::nullopt;
}

std::optional<QByteArray> HttpExchange::takeBytes()
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || reply->property(cancelledProperty).toBool())
        fail();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!m_lengthChecked && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        m_lengthChecked = true;
        if (announced.isValid() && announced.toLongLong() > m_maxBodyBytes) {
            stop(reply);
            throw NetworkError::bodyTooLarge(announced.toLongLong(), m_maxBodyBytes);
        }
    }
    const bool finished = reply->isFinished();
    // One byte past the limit is enough to know the body is too large.
    const qint64 room = m_maxBodyBytes - m_received + 1;
    QByteArray piece = reply->isOpen() ? reply->read(std::min(reply->bytesAvailable(), room)) : QByteArray();
    m_received += piece.size();
    if (m_received > m_maxBodyBytes) {
        stop(reply);
        throw NetworkError::bodyTooLarge(m_received, m_maxBodyBytes);
    }
    if (!piece.isEmpty() || !finished)
        return piece;
    if (isTransportFailure(reply))
        fail();
    // Qt 6.4 now and then ends a reply whose connection closed mid-body as if it were complete; a body that
    // announced its length (and was not compressed on the way) shows the cut by falling short of it.
    if (reply->error() == QNetworkReply::NoError && announced.isValid() &&
        reply->rawHeader("Content-Encoding").isEmpty() && m_received < announced.toLongLong())
        throw connectionClosed();
    return std::nullopt;
}

HttpExchange::Wait::~Wait()
{
    disconnectAll();
}

bool HttpExchange::Wait::await_ready()
{
    while (m_exchange->followRedirect() || m_exchange->resendUnsent()) {
    }
    return m_forBytes ? m_exchange->hasBytes() : m_exchange->hasResponse();
}

void HttpExchange::Wait::await_suspend(std::coroutine_handle<> awaiting)
{
    m_awaiting = awaiting;
    connectTo(m_exchange->m_reply.data());
}

void HttpExchange::Wait::connectTo(QNetworkReply* reply)
{
    // The wait outlives the suspension, so `this` stays valid until one of these fires; nothing touches it after
    // resuming, since the coroutine may be destroyed before resume() returns.
    auto wake = [this] {
        const QNetworkReply* before = m_exchange->m_reply.data();
        const bool ready = await_ready();
        if (!ready && m_exchange->m_reply.data() == before)
            return;
        disconnectAll();
        if (ready) {
            m_awaiting.resume();
            return;
        }
        // A redirect was followed or the request sent again: wait on the new reply.
        connectTo(m_exchange->m_reply.data());
    };
    m_connections[0] = QObject::connect(reply, &QIODevice::readyRead, reply, wake);
    m_connections[1] = QObject::connect(reply, &QNetworkReply::finished, reply, wake);
    m_connections[2] = QObject::connect(reply, &QObject::destroyed, wake);
}

void HttpExchange::Wait::disconnectAll()
{
    for (QMetaObject::Connection& connection : m_connections)
        QObject::disconnect(connection);
}
