/*
 * Runs a scripted HTTP server on the loopback interface, driven by socket signals and timers on
 * the event loop. Incoming bytes gather per socket in a Connection until a whole request can be
 * cut out; it is recorded, matched to a response and answered in one piece or chunk by chunk. The
 * Connection's busy flag lets one answer run at a time, and finish() clears it only after a
 * complete answer on a connection that stays open, then looks for the next request in the buffer.
 * Steps look the socket up in the shared map again, since a disconnect may have removed its entry
 * in between.
 */
#include "support/FakeHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // Other codes still get a well-formed status line: 418 goes out as "HTTP/1.1 418 Status".
    default:
        return "Status";
    }
}

// HTTP header names ignore case, so a scripted "content-length" also keeps send() from adding its
// own.
bool hasHeaderIn(const QList<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// The first of several headers with the same name wins. Absent and sent empty look alike here;
// hasHeader() tells them apart.
QByteArray FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeRequest::hasHeader(const QByteArray& name) const
{
    return hasHeaderIn(headers, name);
}

FakeResponse FakeResponse::json(const QByteArray& body, int status)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return r;
}

FakeResponse FakeResponse::text(const QByteArray& body, int status)
{
    FakeResponse r;
    r.status = status;
    r.body = body;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain; charset=utf-8"));
    return r;
}

FakeResponse FakeResponse::withStatus(int status, const QByteArray& body)
{
    return text(body, status);
}

// With an empty list the response is not chunked at all, since send() decides by whether there are
// chunks: the client gets an empty body with Content-Length 0.
FakeResponse FakeResponse::sse(const QList<QByteArray>& chunks, int chunkDelayMs)
{
    FakeResponse r;
    r.chunks = chunks;
    r.chunkDelayMs = chunkDelayMs;
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/event-stream"));
    r.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    return r;
}

FakeResponse FakeResponse::stall(const QByteArray& partial)
{
    FakeResponse r = text(partial);
    r.ending = Ending::Stall;
    return r;
}

FakeResponse FakeResponse::cut(const QByteArray& partial)
{
    FakeResponse r = text(partial);
    r.ending = Ending::Cut;
    return r;
}

FakeResponse FakeResponse::silent()
{
    FakeResponse r;
    r.ending = Ending::Silent;
    return r;
}

FakeResponse FakeResponse::hangUp()
{
    FakeResponse r;
    r.ending = Ending::HangUp;
    return r;
}

FakeResponse& FakeResponse::header(const QByteArray& name, const QByteArray& value)
{
    // Appends without replacing, so a Content-Type added to a json() response goes out as a second
    // one.
    headers.append(std::pair<QByteArray, QByteArray>(name, value));
    return *this;
}

FakeResponse& FakeResponse::endingWith(Ending e)
{
    ending = e;
    return *this;
}

// Per-socket parse state. A response in progress holds back any further request on the same connection.
struct FakeHttpServer::Connection
{
    int serial = 0;
    // Requests cut out of the buffer so far; above zero, the connection counts as a kept one.
    int requests = 0;
    // Bytes received but not yet taken by a request: part of one, or several in a row.
    QByteArray buffer;
    bool busy = false;
    // The request being answered.
    FakeRequest current;
    // Made on first use as a child of the socket and deleted with it, so the Connection must not
    // delete it.
    QTimer* idle = nullptr;
};

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

FakeHttpServer::FakeHttpServer(const QSslConfiguration& tls, QObject* parent) : QObject(parent), m_tls(true)
{
    auto* server = new QSslServer(this);
    server->setSslConfiguration(tls);
    // A handshake that a loaded machine slows down is waited for, as the client waits for it.
    server->setHandshakeTimeout(60000);
    // A connection is handed over once its handshake is done.
    connect(server, &QSslServer::pendingConnectionAvailable, this, &FakeHttpServer::onNewConnection);
    m_server = server;
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("FakeHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

FakeHttpServer::~FakeHttpServer()
{
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        // Must come before abort(), which emits disconnected: the lambda connected there would
        // remove the entry under this iterator and delete the Connection a second time.
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
    m_connections.clear();
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port()));
}

QUrl FakeHttpServer::url(const QString& pathAndQuery) const
{
    // Joined as text and parsed again so that a "?" starts the query: "v1/x?a=1" gives the path
    // "/v1/x" and the query "a=1".
    QString tail = pathAndQuery;
    if (!tail.startsWith(QLatin1Char('/')))
        tail.prepend(QLatin1Char('/'));
    return QUrl(baseUrl().toString() + tail);
}

quint16 FakeHttpServer::port() const
{
    return m_server->serverPort();
}

void FakeHttpServer::enqueue(const FakeResponse& response)
{
    m_queue.append(response);
}

void FakeHttpServer::enqueue(const QString& path, const FakeResponse& response)
{
    // Matched against the decoded path without its query, so a response for "/a%20b" is queued
    // under "/a b".
    m_byPath[path].append(response);
}

void FakeHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

FakeRequest FakeHttpServer::lastRequest() const
{
    return m_requests.isEmpty() ? FakeRequest{} : m_requests.last();
}

// Sums the shared queue and the queues by path; answers made by a handler are not counted.
int FakeHttpServer::pendingResponses() const
{
    int count = int(m_queue.size());
    for (const auto& list : m_byPath)
        count += int(list.size());
    return count;
}

int FakeHttpServer::openConnections() const
{
    return int(m_connections.size());
}

void FakeHttpServer::closeAllConnections()
{
    // A copy of the keys, because abort() emits disconnected and its lambda takes the socket out
    // of m_connections during the loop.
    const auto sockets = m_connections.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

void FakeHttpServer::setDropsRequestsOnKeptConnections(bool drops)
{
    m_dropsRequestsOnKeptConnections = drops;
}

void FakeHttpServer::setIdleTimeout(int milliseconds)
{
    m_idleTimeoutMs = milliseconds;
}

void FakeHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so they are taken until none is left.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto* connection = new Connection;
        connection->serial = ++m_connectionsAccepted;
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Ends the Connection on every kind of close. The socket itself waits for deleteLater(),
        // as this runs inside one of its own signals.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            delete m_connections.take(socket);
            socket->deleteLater();
        });
        // Over TLS the request may have come with the end of the handshake, before the connection was handed over.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(
                socket, [this, socket] { onReadyRead(socket); }, Qt::QueuedConnection);
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket)
{
    Connection* c = m_connections.value(socket);
    if (!c)
        return;
    // Looked at only when bytes arrive on an idle connection: a request already buffered behind a
    // running answer is still served.
    if (m_dropsRequestsOnKeptConnections && c->requests > 0 && !c->busy) {
        // The disconnected handler runs within this call and deletes `c`, which must not be used
        // afterwards.
        socket->abort();
        return;
    }
    // Even part of a request ends the idle wait; it starts anew after the next complete answer.
    if (c->idle)
        c->idle->stop();
    c->buffer.append(socket->readAll());
    processBuffer(socket);
}

void FakeHttpServer::processBuffer(QTcpSocket* socket)
{
    Connection* c = m_connections.value(socket);
    if (!c || c->busy)
        return;
    // Nothing is kept between calls for a half-received request: each arrival parses again from
    // the start of the buffer.
    const qsizetype headerEnd = c->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    const QList<QByteArray> lines = c->buffer.left(headerEnd).split('\n');
    // Trimming takes off the "\r" left by the split, and value() gives an empty array for a
    // missing part instead of reading out of range.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    FakeRequest request;
    request.method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    const QByteArray version = requestLine.value(2);
    const qsizetype q = target.indexOf('?');
    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?c=1" gives "/a?b" and "c=1".
    request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    request.query = q < 0 ? QString() : QString::fromUtf8(target.mid(q + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Only the first colon splits, so "Host: h:80" keeps "h:80". Lines with no colon or no
        // name are skipped.
        if (colon > 0)
            request.headers.append(
                std::pair<QByteArray, QByteArray>(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
    }
    bool ok = false;
    const qsizetype length = request.header("Content-Length").toLongLong(&ok);
    const qsizetype bodyLength = ok ? length : 0;
    // The 4 is the blank line's "\r\n\r\n". With headers ending at 50 and a length of 10, 64 bytes
    // are needed; until then the buffer stays untouched.
    if (c->buffer.size() < headerEnd + 4 + bodyLength)
        return; // wait for the rest of the body
    request.body = c->buffer.mid(headerEnd + 4, bodyLength);
    // Bytes beyond this request belong to the next one and wait for finish().
    c->buffer.remove(0, headerEnd + 4 + bodyLength);
    request.connection = c->serial;
    request.earlierOnConnection = c->requests++;
    c->current = request;

    const bool clientCloses =
        request.header("Connection").compare("close", Qt::CaseInsensitive) == 0 || version == "HTTP/1.0";
    // Recorded before the handler is asked, so lastRequest() and requestCount() already include
    // this request there.
    m_requests.append(request);
    const FakeResponse response = responseFor(request);
    // Set before the signal: if a slot runs an event loop, further bytes on this connection are
    // buffered and not parsed.
    c->busy = true;
    Q_EMIT requestReceived(request);
    send(socket, response, clientCloses);
}

FakeResponse FakeHttpServer::responseFor(const FakeRequest& request)
{
    if (m_handler) {
        if (std::optional<FakeResponse> answer = m_handler(request))
            return *answer;
    }
    // A queued response is used up by one request. An emptied list stays in the map, hence the
    // isEmpty() test before turning to the shared queue.
    auto it = m_byPath.find(request.path);
    if (it != m_byPath.end() && !it->isEmpty())
        return it->takeFirst();
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    return FakeResponse::withStatus(404, "no scripted response for " + request.path.toUtf8());
}

void FakeHttpServer::send(QTcpSocket* socket, const FakeResponse& response, bool closeAfter)
{
    if (response.ending == FakeResponse::Ending::Silent)
        return; // the connection stays busy and quiet
    if (response.ending == FakeResponse::Ending::HangUp) {
        socket->disconnectFromHost();
        return;
    }

    // When there are chunks, `body` is not sent.
    const bool chunked = !response.chunks.isEmpty();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [key, value] : response.headers)
        head += key + ": " + value + "\r\n";
    if (chunked) {
        if (!hasHeaderIn(response.headers, "Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
    } else if (!hasHeaderIn(response.headers, "Content-Length")) {
        // An unfinished body announces more than it sends, so the client keeps waiting for the rest.
        const qsizetype announced =
            response.body.size() + (response.ending == FakeResponse::Ending::Complete ? 0 : 1024);
        // A 10-byte body is announced as 10 when complete and as 1034 under Stall or Cut.
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    }
    head += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    socket->write(head);

    if (!chunked) {
        socket->write(response.body);
        socket->flush();
        finish(socket, response, closeAfter);
        return;
    }
    socket->flush();
    sendChunk(socket, response, 0, closeAfter);
}

// Writes one chunk and schedules itself for the next; an index past the last chunk is the closing
// step. The response is passed by value because the caller's copy is gone when the timer fires.
// Three chunks with a delay of 50 go out about 50 ms apart, and the closing step follows with no
// delay.
void FakeHttpServer::sendChunk(QTcpSocket* socket, FakeResponse response, int index, bool closeAfter)
{
    if (!m_connections.contains(socket))
        return;
    if (index >= response.chunks.size()) {
        // The zero-length chunk marks the end of a chunked body; without it the client sees the
        // body as unfinished, as Stall and Cut need.
        if (response.ending == FakeResponse::Ending::Complete)
            socket->write("0\r\n\r\n");
        socket->flush();
        finish(socket, response, closeAfter);
        return;
    }
    const QByteArray& chunk = response.chunks[index];
    // Written out, an empty chunk would be that end mark, so it is skipped, yet it still counts
    // for chunkSent and the delay.
    if (!chunk.isEmpty()) {
        // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
        socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        socket->flush();
    }
    Q_EMIT chunkSent(index, int(response.chunks.size()));
    QPointer<QTcpSocket> guard(socket);
    const int delay = index + 1 < response.chunks.size() ? response.chunkDelayMs : 0;
    // With the socket as context, the call is dropped if the socket is destroyed first.
    QTimer::singleShot(delay, socket, [this, guard, response, index, closeAfter] {
        if (guard)
            sendChunk(guard, response, index + 1, closeAfter);
    });
}

void FakeHttpServer::finish(QTcpSocket* socket, const FakeResponse& response, bool closeAfter)
{
    switch (response.ending) {
    case FakeResponse::Ending::Stall:
    case FakeResponse::Ending::Silent:
    case FakeResponse::Ending::HangUp:
        return; // stays busy: nothing more is read or answered on this connection
    case FakeResponse::Ending::Cut:
        socket->flush();
        // Unlike abort(), this lets bytes still waiting go out first, so the partial body is sent
        // before the close.
        socket->disconnectFromHost();
        return;
    case FakeResponse::Ending::Complete:
        break;
    }
    if (closeAfter) {
        socket->disconnectFromHost();
        return;
    }
    Connection* c = m_connections.value(socket);
    if (!c)
        return;
    // Must precede processBuffer(), which returns at once on a busy connection.
    c->busy = false;
    // Emitted before the buffer is parsed again, because the next request would replace `current`.
    Q_EMIT answered(c->current);
    processBuffer(socket); // a request that arrived meanwhile
    // Does nothing if another request is now being answered or has partly arrived.
    startIdleTimer(socket);
}

void FakeHttpServer::startIdleTimer(QTcpSocket* socket)
{
    Connection* c = m_connections.value(socket);
    if (!c || c->busy || !c->buffer.isEmpty() || m_idleTimeoutMs <= 0)
        return;
    if (!c->idle) {
        c->idle = new QTimer(socket);
        c->idle->setSingleShot(true);
        c->idle->setTimerType(Qt::PreciseTimer);
        connect(c->idle, &QTimer::timeout, this, [this, socket] {
            // Looked up anew, as the connection may have changed between the start of the wait and
            // its end.
            const Connection* c = m_connections.value(socket);
            if (!c || c->busy || !c->buffer.isEmpty())
                return;
            // Closed without reading what may have come meanwhile, as a server's idle close is.
            ++m_idleCloses;
            socket->close();
        });
    }
    // Restarting a running timer begins the full wait again.
    c->idle->start(m_idleTimeoutMs);
}
