#pragma once

#include <QNetworkAccessManager>
#include <QUrl>

#include "meetings/NotesBackend.h"
#include "meetings/NotesBackendConfig.h"

// The notes service over HTTP: one POST to <base>/notes/completions per request, nothing retried. Immutable.
class NotesHTTPClient : public NotesBackend
{
public:
    // session must outlive every request; requestTimeout is an idle time-out in seconds.
    NotesHTTPClient(NotesBackendConfig config, QNetworkAccessManager* session, double requestTimeout);

    // The most an answer may hold: notes for one chunk or one meeting are a small part of it.
    static constexpr qint64 maxResponseBytes = 8 * 1024 * 1024;

    // Throws NoteTakerError, or NetworkError for a failed connection. The key is only sent over https or plain
    // http to a loopback host; any other base address is notConfigured.
    QCoro::Task<NotesResponse> complete(NotesRequest request) override;

    const NotesBackendConfig& config() const { return m_config; }
    static QUrl endpoint(const QUrl& baseURL);

private:
    NotesBackendConfig m_config;
    QNetworkAccessManager* m_session;
    double m_requestTimeout;
};
