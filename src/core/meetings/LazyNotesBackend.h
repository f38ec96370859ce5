#pragma once

#include <QNetworkAccessManager>
#include <QPointer>

#include <functional>
#include <optional>

#include "meetings/NotesBackend.h"
#include "meetings/NotesBackendConfig.h"

// The backend the running program gives the note taker: the configuration is asked for anew on every request, so a
// key entered or removed mid-meeting takes effect from the next chunk on.
class LazyNotesBackend : public NotesBackend
{
public:
    using ConfigProvider = std::function<QCoro::Task<std::optional<NotesBackendConfig>>()>;
    static constexpr double requestTimeout = 300;

    LazyNotesBackend(ConfigProvider configProvider, QNetworkAccessManager* session);

    // Throws NoteTakerError::notConfigured, without any traffic, when the provider gives nothing.
    QCoro::Task<NotesResponse> complete(NotesRequest request) override;

private:
    ConfigProvider m_configProvider;
    QPointer<QNetworkAccessManager> m_session;
};
