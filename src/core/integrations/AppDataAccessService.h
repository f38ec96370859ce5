#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/AppDataSource.h"

// Read-only access of the chat's tools to the folders the user listed: the sources, one level of a folder, the
// tail of one text file. Every answer, refusals and failures included, is a text for the model. Nothing outside a
// source's root is ever listed or read. Holds no state beyond the provider, so a settings change applies at once.
class AppDataAccessService
{
public:
    // The current sources in settings order.
    using SourcesProvider = std::function<QCoro::Task<QList<AppDataSource>>()>;

    explicit AppDataAccessService(SourcesProvider sourcesProvider);

    QCoro::Task<QString> listSources() const;
    // subpath: absent for the source root.
    QCoro::Task<QString> listFiles(QString source, std::optional<QString> subpath) const;
    QCoro::Task<QString> readFile(QString source, QString path, std::optional<int> tailLines) const;

private:
    SourcesProvider m_sourcesProvider;
};
