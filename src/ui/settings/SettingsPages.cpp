/*
 * Binds each settings category to a function that creates its page, in a single lookup table.
 */
#include "settings/SettingsPages.h"

#include "settings/AdvancedSettingsPage.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/CheckInsSettingsPage.h"
#include "settings/CloudSyncSettingsPage.h"
#include "settings/CompanionSettingsPage.h"
#include "settings/ConnectionsSettingsPage.h"
#include "settings/MemoryPrivacySettingsPage.h"

namespace {

// Each instantiation is a plain function with the factory's signature. The page is created without
// a parent being passed, so the caller has to take charge of the pointer.
template <typename Page> QWidget* build(const SettingsPageContext& context)
{
    return new Page(context);
}

} // namespace

namespace SettingsPages {

// The table is built on the first call and the same one is returned afterwards. The map sorts by
// enum value, so iteration follows the enum's declaration order, whatever the order of the lines
// below.
const std::map<SettingsCategory, SettingsPageFactory>& all()
{
    // One line per page.
    static const std::map<SettingsCategory, SettingsPageFactory> pages{
        {SettingsCategory::appearance, build<AppearanceSettingsPage>},
        {SettingsCategory::companion, build<CompanionSettingsPage>},
        {SettingsCategory::checkIns, build<CheckInsSettingsPage>},
        {SettingsCategory::connections, build<ConnectionsSettingsPage>},
        {SettingsCategory::memoryPrivacy, build<MemoryPrivacySettingsPage>},
        {SettingsCategory::cloudSync, build<CloudSyncSettingsPage>},
        {SettingsCategory::advanced, build<AdvancedSettingsPage>},
    };
    return pages;
}

} // namespace SettingsPages
