#include "models/AppSettings.h"

#include <QJsonObject>

#include <algorithm>

QStringList AppSettings::defaultExcludedBundleIDs()
{
    return {
        QStringLiteral("com.1password.1password"),
        QStringLiteral("com.agilebits.onepassword7"),
        QStringLiteral("com.agilebits.onepassword4"),
        QStringLiteral("com.apple.keychainaccess"),
        QStringLiteral("com.lastpass.LastPass"),
        QStringLiteral("com.bitwarden.desktop"),
        QStringLiteral("com.dashlane.dashlanephonefinal"),
        // The same password managers as X11 names them (their WM_CLASS), so the list does its job here.
        QStringLiteral("1password"),
        QStringLiteral("keepassxc"),
        QStringLiteral("bitwarden"),
        QStringLiteral("seahorse"),
    };
}

bool AppSettings::isExcludedApp(const QStringList& names, const QSet<QString>& excluded)
{
    // Asked for every window of every captured frame.
    static const QStringList defaults = defaultExcludedBundleIDs();
    // Window classes vary in letter case between builds ("KeePassXC", "keepassxc"), so case never decides; the
    // defaults count even when a stored list lost them.
    const auto listed = [&excluded](QStringView name) {
        const auto equal = [name](const QString& id) { return name.compare(id, Qt::CaseInsensitive) == 0; };
        return !name.isEmpty() && (std::any_of(excluded.begin(), excluded.end(), equal) ||
                                   std::any_of(defaults.begin(), defaults.end(), equal));
    };
    return std::any_of(names.begin(), names.end(), [&listed](const QString& name) {
        // Sandboxed builds name themselves in reverse DNS ("org.keepassxc.KeePassXC", "us.zoom.Zoom").
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        return listed(name) || (dot > 0 && listed(QStringView(name).mid(dot + 1)));
    });
}

QString AppSettings::defaultCanvasBaseURL()
{
    return QStringLiteral("https://canvas.instructure.com");
}

AppSettings AppSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        Json::typeMismatch("an object", value);
    const QJsonObject object = value.toObject();
    AppSettings settings;
    Json::decodeFields(object, settings);

    // Files of an older version held one "persona" string instead of a set of roles.
    const QJsonValue roles = object.value(QLatin1String("roles"));
    const QJsonValue legacy = object.value(QLatin1String("persona"));
    if ((roles.isUndefined() || roles.isNull()) && !(legacy.isUndefined() || legacy.isNull())) {
        if (!legacy.isString())
            throw DecodingError(
                QStringLiteral("key \"persona\": expected a string, found %1").arg(Json::kindName(legacy)));
        if (legacy.toString() == QLatin1String("codingTutor"))
            settings.roles = {AssistantRole::tutor};
        else
            settings.roles = {AssistantRole::accountabilityPartner};
    }
    return settings;
}

QJsonValue AppSettings::toJson() const
{
    QJsonObject object;
    Json::encodeFields(*this, object);
    return object;
}
