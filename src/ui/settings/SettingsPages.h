#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "settings/SettingsCategory.h"
#include "settings/SettingsPageContext.h"

using SettingsPageFactory = std::function<QWidget*(const SettingsPageContext& context)>;

namespace SettingsPages {

// The pages that are built, by category; the sidebar lists only these, in category order.
const std::map<SettingsCategory, SettingsPageFactory>& all();

} // namespace SettingsPages
