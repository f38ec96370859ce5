/*
 * Answers requests to list the sources, list one folder and read one file, each as a coroutine
 * that ends in a single text. Listing and reading take the same path: fetch the current sources,
 * pick one by name, resolve the request against its root, then give the disk work to a pool
 * thread. A step that refuses ends the request with its message as the answer, so callers receive
 * refusals and results through the same string.
 */
#include "integrations/AppDataAccessService.h"

#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "integrations/AppDataAccessLogic.h"

using namespace AppDataAccessLogic;

namespace {

// The first source whose name matches without regard to case decides, even if it is disabled and a
// later one of the same name is not. The error text is written only when nothing is returned, and
// the pointer must not be null.
std::optional<AppDataSource> locate(const QList<AppDataSource>& sources, const QString& name, QString* error)
{
    for (const AppDataSource& source : sources) {
        if (source.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!source.enabled) {
            *error = QStringLiteral("refused: source '%1' is disabled in Settings").arg(source.name);
            return std::nullopt;
        }
        return source;
    }
    *error = QStringLiteral("error: unknown app data source '%1' (use apps_list_sources)").arg(name);
    return std::nullopt;
}

} // namespace

AppDataAccessService::AppDataAccessService(SourcesProvider sourcesProvider)
    : m_sourcesProvider(std::move(sourcesProvider))
{
}

QCoro::Task<QString> AppDataAccessService::listSources() const
{
    // This copy lives in the coroutine frame, so the callable outlasts the wait even when the
    // service does not.
    const SourcesProvider provider = m_sourcesProvider;
    auto sourcesTask = provider();
    const QList<AppDataSource> sources = co_await sourcesTask;
    if (sources.isEmpty())
        co_return QStringLiteral("no app data sources configured (the user can add them in Settings)");
    QStringList lines;
    for (const AppDataSource& source : sources)
        lines.append(QStringLiteral("- ") + source.name + QStringLiteral(": ") + expandTilde(source.rootPath) +
                     (source.enabled ? QString() : QStringLiteral(" (disabled)")));
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> AppDataAccessService::listFiles(QString source, std::optional<QString> subpath) const
{
    const SourcesProvider provider = m_sourcesProvider;
    auto sourcesTask = provider();
    const QList<AppDataSource> sources = co_await sourcesTask;
    QString error;
    const auto found = locate(sources, source, &error);
    if (!found)
        co_return error;
    // "." stands for the root itself and goes through the same resolution as a named subpath.
    const QString request = subpath.value_or(QStringLiteral("."));
    const auto resolved = resolve(found->rootPath, request);
    if (const auto* refused = std::get_if<AppDataAccessError>(&resolved))
        co_return refused->message;
    const ResolvedPath target = std::get<ResolvedPath>(resolved);
    // The lambda captures by value because it runs on another thread and must not lean on the
    // coroutine's locals.
    auto listing = QtConcurrent::run([target, request] { return listResolvedDirectory(target, request); });
    co_return co_await listing;
}

QCoro::Task<QString> AppDataAccessService::readFile(QString source, QString path, std::optional<int> tailLines) const
{
    const SourcesProvider provider = m_sourcesProvider;
    auto sourcesTask = provider();
    const QList<AppDataSource> sources = co_await sourcesTask;
    QString error;
    const auto found = locate(sources, source, &error);
    if (!found)
        co_return error;
    // The name is tested as written and again after resolution. This test stops a link called
    // ".env" that points to "notes.txt"; the later one stops "notes.txt" pointing to ".env".
    if (const QString written = lastComponentOf(path); isDenied(written))
        co_return QStringLiteral("refused: '%1' matches the secret denylist").arg(written);
    const auto resolved = resolve(found->rootPath, path);
    if (const auto* refused = std::get_if<AppDataAccessError>(&resolved))
        co_return refused->message;
    const ResolvedPath target = std::get<ResolvedPath>(resolved);
    if (const QString name = lastComponentOf(target.path); isDenied(name))
        co_return QStringLiteral("refused: '%1' matches the secret denylist").arg(name);
    auto reading = QtConcurrent::run([target, path, tailLines] { return readResolvedFile(target, path, tailLines); });
    co_return co_await reading;
}
