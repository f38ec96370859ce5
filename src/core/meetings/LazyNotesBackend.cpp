/*
 * Fetches the configuration for a request and then sends it through a client made for that one
 * call.
 */
#include "meetings/LazyNotesBackend.h"

#include "meetings/NoteTakerError.h"
#include "meetings/NotesHTTPClient.h"

LazyNotesBackend::LazyNotesBackend(ConfigProvider configProvider, QNetworkAccessManager* session)
    : m_configProvider(std::move(configProvider)), m_session(session)
{
}

QCoro::Task<NotesResponse> LazyNotesBackend::complete(NotesRequest request)
{
    // Copied before the first suspension, so the rest of the coroutine does not read the members
    // again.
    const ConfigProvider provider = m_configProvider;
    QNetworkAccessManager* session = m_session.data();
    std::optional<NotesBackendConfig> config;
    if (provider) {
        auto pending = provider();
        config = co_await pending;
    }
    if (!config)
        throw NoteTakerError::notConfigured();
    // The client lives in the coroutine's frame and so outlasts the awaited answer.
    NotesHTTPClient client(*config, session, requestTimeout);
    auto answer = client.complete(std::move(request));
    NotesResponse response = co_await answer;
    co_return response;
}
