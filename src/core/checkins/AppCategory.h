#pragma once

#include <QString>

#include <array>
#include <utility>

#include "models/JsonCodec.h"

// The activity category of an application, as category-triggered rules name it.
enum class AppCategory
{
    entertainment,
    social,
    development,
    browsing,
    productivity,
    other
};

template <> struct Json::EnumTraits<AppCategory>
{
    static constexpr std::array cases{
        std::pair{AppCategory::entertainment, "entertainment"}, std::pair{AppCategory::social, "social"},
        std::pair{AppCategory::development, "development"},     std::pair{AppCategory::browsing, "browsing"},
        std::pair{AppCategory::productivity, "productivity"},   std::pair{AppCategory::other, "other"},
    };
};

namespace AppCategories {

// The category of an application by its identity and, for browsers, the window title (absent: empty). Letter case
// is ignored throughout.
AppCategory classify(const QString& bundleIdentifier, const QString& windowTitle = QString());

} // namespace AppCategories
