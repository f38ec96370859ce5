/*
 * Converts emotions to and from their stored names and supplies the texts shown for them. Both
 * directions go through the one table in Json::EnumTraits, so a stored name and its enum value
 * stay in step.
 */
#include "memes/MemeEmotion.h"

namespace MemeEmotions {

QList<MemeEmotion> allCases()
{
    return Json::allCases<MemeEmotion>();
}

QString rawValue(MemeEmotion emotion)
{
    return Json::enumName(emotion);
}

std::optional<MemeEmotion> fromRawValue(const QString& raw)
{
    return Json::enumFromName<MemeEmotion>(raw);
}

QString displayName(MemeEmotion emotion)
{
    // "smug" becomes "Smug"; left and mid accept an empty text, so that would come back empty.
    const QString raw = rawValue(emotion);
    return raw.left(1).toUpper() + raw.mid(1);
}

QString classifierDescription(MemeEmotion emotion)
{
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // out a new emotion without a description. The empty text after the switch covers a value
    // outside the enum.
    switch (emotion) {
    case MemeEmotion::amused:
        return QStringLiteral("something genuinely funny, witty, or absurd just happened");
    case MemeEmotion::celebrating:
        return QStringLiteral("a win — success, relief, shipped it, fixed it, good news");
    case MemeEmotion::frustrated:
        return QStringLiteral("stuck, annoyed, things breaking, exasperation");
    case MemeEmotion::confused:
        return QStringLiteral("puzzlement, \"wait what\", things not adding up");
    case MemeEmotion::skeptical:
        return QStringLiteral("doubt, side-eye, \"are you sure about that\"");
    case MemeEmotion::offended:
        return QStringLiteral("indignation at a perceived slight — \"excuse me?\", playful offense taken");
    case MemeEmotion::shocked:
        return QStringLiteral("surprise, disbelief, an unexpected twist");
    case MemeEmotion::sympathetic:
        return QStringLiteral("the user is tired, sad, stressed, or needs comfort");
    case MemeEmotion::smug:
        return QStringLiteral("told-you-so, a clever comeback, playful self-satisfaction");
    }
    return QString();
}

} // namespace MemeEmotions
