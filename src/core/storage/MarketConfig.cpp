/*
 * Picks one market configuration by trying candidate files in order and taking the first that
 * decodes. Candidates are not merged: a field missing from the chosen file gets its built-in
 * value, not one from a later candidate. loadFile reports a file it can't use as an empty
 * optional, which lets load move on to the next.
 */
#include "storage/MarketConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include "util/Log.h"

MarketConfig MarketConfig::placeholder()
{
    return MarketConfig{};
}

MarketConfig MarketConfig::load(const QProcessEnvironment& environment, const QString& workingDirectory,
                                const QString& bundleResource)
{
    const QString fromEnvironment = environment.value(QStringLiteral("MARKET_CONFIG_PATH"));
    if (!fromEnvironment.isEmpty()) {
        // A file holding just {} decodes to the built-in values and ends the search here.
        if (auto config = loadFile(fromEnvironment))
            return *config;
    }
    if (!workingDirectory.isEmpty()) {
        if (auto config = loadFile(QDir(workingDirectory).filePath(QStringLiteral("Config/market.json"))))
            return *config;
    }
    if (!bundleResource.isEmpty()) {
        if (auto config = loadFile(bundleResource))
            return *config;
    }
    return placeholder();
}

MarketConfig MarketConfig::load(const QProcessEnvironment& environment)
{
    return load(environment, QDir::currentPath());
}

std::optional<MarketConfig> MarketConfig::loadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Only the file name goes to the log, not its directory.
    const QString name = QFileInfo(path).fileName();
    auto reject = [&name](const QString& why) {
        Log::daror(QStringLiteral("market config ") + name + QStringLiteral(" didn't decode, ignoring it: ") + why);
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // An empty file is a parse error too, so it is logged, unlike one that can't be opened.
    if (parseError.error != QJsonParseError::NoError)
        return reject(parseError.errorString());
    if (!document.isObject())
        return reject(QStringLiteral("the top level is not an object"));
    try {
        return Json::decode<MarketConfig>(document.object());
    } catch (const DecodingError& e) {
        return reject(e.message());
    }
}
