#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// One request as the server read it.
struct FakeRequest
{
    QByteArray method;
    QString path;                                     // without the query
    QString query;                                    // raw, without "?"
    QList<std::pair<QByteArray, QByteArray>> headers; // as sent
    QByteArray body;
    // The connection that carried it, numbered from 1 in the order the server accepted them, and how many requests
    // that connection had carried before it.
    int connection = 0;
    int earlierOnConnection = 0;

    // Case-insensitive header lookup; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// What the server answers to one request.
//  - body only: a complete response with Content-Length.
//  - chunks: chunked transfer encoding, each chunk written and flushed on its own, `chunkDelayMs` apart.
//  - ending Stall: the body (or chunks) is sent but the response never completes; the connection stays open.
//  - ending Cut: the same, then the connection is closed mid-body.
//  - ending Silent: the request is read and nothing at all is answered.
//  - ending HangUp: the request is read whole and the connection closed without a word.
struct FakeResponse
{
    enum class Ending
    {
        Complete,
        Stall,
        Cut,
        Silent,
        HangUp
    };

    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QList<QByteArray> chunks;
    int chunkDelayMs = 0;
    Ending ending = Ending::Complete;

    static FakeResponse json(const QByteArray& body, int status = 200);
    static FakeResponse text(const QByteArray& body, int status = 200);
    static FakeResponse withStatus(int status, const QByteArray& body = {});
    // A server-sent-event stream ("text/event-stream") in the given pieces.
    static FakeResponse sse(const QList<QByteArray>& chunks, int chunkDelayMs = 0);
    // Headers and `partial`, then nothing.
    static FakeResponse stall(const QByteArray& partial = {});
    // Headers and `partial`, then the connection drops.
    static FakeResponse cut(const QByteArray& partial = {});
    static FakeResponse silent();
    static FakeResponse hangUp();

    FakeResponse& header(const QByteArray& name, const QByteArray& value);
    FakeResponse& endingWith(Ending e);
};

// A real HTTP/1.1 server on 127.0.0.1 with a random port, on the current thread; over TLS when made with a TLS
// configuration (its certificate and key).
// Answers come, in this order of preference, from the handler, the queue for the request's path, the shared
// queue, and otherwise a 404. Every request is recorded.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<std::optional<FakeResponse>(const FakeRequest&)>;

    explicit FakeHttpServer(QObject* parent = nullptr);
    explicit FakeHttpServer(const QSslConfiguration& tls, QObject* parent = nullptr);
    ~FakeHttpServer() override;

    QUrl baseUrl() const;                        // http://127.0.0.1:<port>, https:// over TLS
    QUrl url(const QString& pathAndQuery) const; // baseUrl() + "/path?query"
    quint16 port() const;

    void enqueue(const FakeResponse& response);
    void enqueue(const QString& path, const FakeResponse& response);
    // Consulted first; returning std::nullopt falls through to the queues.
    void setHandler(Handler handler);

    QList<FakeRequest> requests() const { return m_requests; }
    int requestCount() const { return int(m_requests.size()); }
    FakeRequest lastRequest() const;
    // Scripted responses not yet used.
    int pendingResponses() const;
    // Connections currently open.
    int openConnections() const;
    // Closes every open connection at once (e.g. to end stalled responses).
    void closeAllConnections();
    // While on, a request that comes on a connection that has carried one before finds it closed: the server resets
    // the connection unread and records nothing, as a server does whose idle time-out ends just as the request comes.
    void setDropsRequestsOnKeptConnections(bool drops);
    // Closes a connection that has waited `milliseconds` for its next request since its last answer ended, on the
    // server's own timer, as a server's keep-alive time-out does (nginx's keepalive_timeout): a request on its way
    // then finds it closed. 0, the default, keeps connections open.
    void setIdleTimeout(int milliseconds);
    // Connections closed by the idle time-out so far.
    int idleCloses() const { return m_idleCloses; }

Q_SIGNALS:
    void requestReceived(const FakeRequest& request);
    // A chunked response has written chunk `index` of `count`.
    void chunkSent(int index, int count);
    // The answer to `request` is written whole and its connection kept for the next request.
    void answered(const FakeRequest& request);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void processBuffer(QTcpSocket* socket);
    FakeResponse responseFor(const FakeRequest& request);
    void send(QTcpSocket* socket, const FakeResponse& response, bool closeAfter);
    void sendChunk(QTcpSocket* socket, FakeResponse response, int index, bool closeAfter);
    void finish(QTcpSocket* socket, const FakeResponse& response, bool closeAfter);
    void startIdleTimer(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    QList<FakeResponse> m_queue;
    QMap<QString, QList<FakeResponse>> m_byPath;
    Handler m_handler;
    QList<FakeRequest> m_requests;
    QHash<QTcpSocket*, Connection*> m_connections;
    int m_connectionsAccepted = 0;
    bool m_dropsRequestsOnKeptConnections = false;
    int m_idleTimeoutMs = 0;
    int m_idleCloses = 0;
};
