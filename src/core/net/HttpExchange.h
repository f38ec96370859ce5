#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <coroutine>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP request and its answer, sent the one way every client here sends: a key or token only over https or
// plain http to a loopback host, redirects followed only within the same origin, an idle time-out, a body sent once
// per hop (Qt's quiet resend after a hang-up is refused, but for one resend on a new connection when a connection
// kept from an earlier answer closed before any of this answer came, as browsers do; a request of which nothing went
// out, or which an HTTP/2 server refused or left past its GOAWAY, is sent again too), the answer's body read up to a
// stated size, and every failure of the connection reported as NetworkError. Clients judge the HTTP status themselves.
//
// Redirects are followed here, not by Qt: Qt 6.4 now and then sends a redirected request with a body twice and
// then fails it, so each hop is a request of its own with a fresh send-once body.
//
// The exchange owns its reply: destroying it aborts an unfinished request. It must outlive every wait on it; a
// coroutine that is destroyed while waiting (an abandoned stream) leaves nothing connected behind.
class HttpExchange
{
public:
    struct Secret
    {
        QByteArray header;
        // The header's whole value.
        QByteArray value;
        // The secret inside the value, kept out of every text the exchange or its client makes.
        QString secret;

        static Secret bearer(const QString& token);
        static Secret plain(const QByteArray& header, const QString& key);

        // Every form of it a reply may echo: the header value and the secret, each as sent and trimmed.
        QStringList forms() const;
    };

    struct Request
    {
        QUrl url;
        QByteArray method = "GET";
        QList<std::pair<QByteArray, QByteArray>> headers;
        std::optional<Secret> secret;
        // Absent: no body.
        std::optional<QByteArray> body;
        // Seconds without a byte moving before the request fails as timed out.
        double idleTimeout = 30;
        // The most body bytes read; more fails with NetworkError::bodyTooLarge.
        qint64 maxBodyBytes = 0;
    };

    class Wait;
    class ResponseWait;
    class BytesWait;

    // Sends the request at once. Throws NetworkError::insecureAddress (nothing sent) when a secret would go to an
    // address that may not carry one, and a cancelled NetworkError without a session.
    HttpExchange(QNetworkAccessManager* session, Request request);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // co_await: the HTTP status once the answer's first bytes (or its end) arrived, or nothing when the answer is
    // not an HTTP response.
    // A redirect that was not followed (another origin, or too many) is its 3xx status. Throws NetworkError when
    // the connection failed first.
    ResponseWait response();
    // co_await: the next bytes of the body as they arrive, or nothing once it is complete. Throws NetworkError
    // when the connection fails or the body passes maxBodyBytes (an announced length past it fails at once).
    BytesWait nextBytes();
    // The whole body, within maxBodyBytes.
    QCoro::Task<QByteArray> readBody();
    // At most `limit` bytes of the body; reading stops there.
    QCoro::Task<QByteArray> readBodyPrefix(qint64 limit);

    // `text` without any form of the request's secret.
    QString redacted(QString text) const;
    // Every form of the request's secret (secretForms); none when it sends none.
    const QStringList& sentSecretForms() const { return m_secretForms; }

    // A key or token may travel to this address: https, or plain http to a loopback host.
    static bool maySendSecret(const QUrl& url);
    // The forms of `secrets` that a reply may echo: each as given, trimmed (a peer reads a header value without
    // the blanks around it) and with its runs of blanks made one (as a one-line text shows it), and each of these
    // in base64, standard and URL-safe, with and without its padding; longest first, none blank.
    static QStringList secretForms(const QStringList& secrets);
    // `text` with every form in it replaced by "[redacted]", in whatever escaping the text carries it: any of its
    // characters may stand as an HTML entity (numeric or named, or escaped once more as "&amp;#126;"), as a JSON
    // escape ("\u0026", "\"") or percent-encoded in either case ("%7E", "%7e", its UTF-8 bytes "%C3%A9", or
    // escaped once more as "%257E").
    static QString withoutSecrets(QString text, const QStringList& forms);
    // `text` without any form of `secret`.
    static QString withoutSecret(QString text, const QString& secret);
    // Ends every unfinished request on `session` at once; their exchanges fail with a cancelled NetworkError.
    // An owner calls it before freeing the services waiting on those requests.
    static void cancelAll(QNetworkAccessManager* session);

    static constexpr int maxRedirects = 10;
    // Qt keeps up to six connections to a server, and each one closing may fail a waiting request once (over HTTP/2,
    // each one refusing its stream).
    static constexpr int maxUnsentResends = 6;

private:
    class SendOnceBody;

    void start(const QUrl& url);
    // The current answer is a redirect to follow (the end may not have arrived yet).
    bool isFollowable() const;
    // Starts the next hop when the current answer is a finished redirect to follow.
    bool followRedirect();
    // Starts the hop again when it failed on a closed connection before any of it went out (Qt fails the requests
    // still waiting for a connection with the error of another connection to the same server that closed), or when
    // an HTTP/2 server said it processed none of it.
    bool resendUnsent();
    bool hasResponse() const;
    bool hasBytes() const;
    std::optional<int> takeResponse();
    std::optional<QByteArray> takeBytes();
    [[noreturn]] void fail();

    QPointer<QNetworkAccessManager> m_session;
    QNetworkRequest m_request;
    QByteArray m_method;
    std::optional<QByteArray> m_body;
    int m_redirectsLeft = maxRedirects;
    int m_unsentResendsLeft = maxUnsentResends;
    QPointer<QNetworkReply> m_reply;
    QPointer<SendOnceBody> m_upload;
    QStringList m_secretForms;
    qint64 m_maxBodyBytes;
    qint64 m_received = 0;
    bool m_lengthChecked = false;
};

// Suspends until the exchange has what the wait asks for, or the reply is gone; destroying a suspended wait drops
// its connections, so nothing resumes a coroutine that no longer exists.
class HttpExchange::Wait
{
public:
    // Moved only before it suspends (QCoro's tasks take awaiters by value), when nothing is connected yet.
    Wait(Wait&& other) noexcept : m_exchange(other.m_exchange), m_forBytes(other.m_forBytes) {}
    Wait& operator=(Wait&&) = delete;
    ~Wait();

    bool await_ready();
    void await_suspend(std::coroutine_handle<> awaiting);

protected:
    Wait(HttpExchange* exchange, bool forBytes) : m_exchange(exchange), m_forBytes(forBytes) {}
    HttpExchange* m_exchange;

private:
    void connectTo(QNetworkReply* reply);
    void disconnectAll();

    std::coroutine_handle<> m_awaiting;
    bool m_forBytes;
    QMetaObject::Connection m_connections[3];
};

class HttpExchange::ResponseWait : public HttpExchange::Wait
{
public:
    explicit ResponseWait(HttpExchange* exchange) : Wait(exchange, false) {}
    std::optional<int> await_resume() { return m_exchange->takeResponse(); }
};

class HttpExchange::BytesWait : public HttpExchange::Wait
{
public:
    explicit BytesWait(HttpExchange* exchange) : Wait(exchange, true) {}
    std::optional<QByteArray> await_resume() { return m_exchange->takeBytes(); }
};
