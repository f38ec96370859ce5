#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "models/JsonCodec.h"

// The emotion a meme carries and the reaction classifier chooses.
enum class MemeEmotion
{
    amused,
    celebrating,
    frustrated,
    confused,
    skeptical,
    offended,
    shocked,
    sympathetic,
    smug
};

template <> struct Json::EnumTraits<MemeEmotion>
{
    static constexpr std::array cases{
        std::pair{MemeEmotion::amused, "amused"},
        std::pair{MemeEmotion::celebrating, "celebrating"},
        std::pair{MemeEmotion::frustrated, "frustrated"},
        std::pair{MemeEmotion::confused, "confused"},
        std::pair{MemeEmotion::skeptical, "skeptical"},
        std::pair{MemeEmotion::offended, "offended"},
        std::pair{MemeEmotion::shocked, "shocked"},
        std::pair{MemeEmotion::sympathetic, "sympathetic"},
        std::pair{MemeEmotion::smug, "smug"},
    };
};

namespace MemeEmotions {

// Every emotion in declaration order.
QList<MemeEmotion> allCases();
// The stored value, equal to the case name.
QString rawValue(MemeEmotion emotion);
// Exact match of a stored value only: no trimming, no case folding.
std::optional<MemeEmotion> fromRawValue(const QString& raw);
// The case name with its first letter in upper case.
QString displayName(MemeEmotion emotion);
// The one-line description the reaction classifier and the meme folder's read-me list.
QString classifierDescription(MemeEmotion emotion);

} // namespace MemeEmotions
