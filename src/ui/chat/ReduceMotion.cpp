#include "chat/ReduceMotion.h"

#include "theme/Theme.h"

namespace ReduceMotion {

bool preferred()
{
    // GNOME's animations switch, as the settings portal hands it out; read once.
    static const bool reduce = [] {
        const std::optional<QVariant> value =
            Theme::portalSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
        return value && value->typeId() == QMetaType::Bool && !value->toBool();
    }();
    return reduce;
}

} // namespace ReduceMotion
