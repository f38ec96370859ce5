#include "checkins/AppCategory.h"

#include <initializer_list>

namespace {

using Words = std::initializer_list<QLatin1String>;

// Each group keeps the macOS bundle-id words and adds the X11 class names of the same kinds of applications
// (WM_CLASS, lower-cased), so a table works on either platform.
const Words developmentWords{
    QLatin1String("xcode"),
    QLatin1String("code.visualstudio"),
    QLatin1String("com.apple.terminal"),
    QLatin1String("iterm"),
    QLatin1String("sublimetext"),
    QLatin1String("nova"),
    QLatin1String("zed"),
    // X11: Visual Studio Code ("Code") and its forks, Sublime Text, terminals.
    QLatin1String("code"),
    QLatin1String("sublime_text"),
    QLatin1String("gnome-terminal"),
    QLatin1String("konsole"),
    QLatin1String("kitty"),
    QLatin1String("alacritty"),
    QLatin1String("xterm"),
    QLatin1String("tilix"),
    QLatin1String("terminator"),
    QLatin1String("wezterm"),
};
const Words browserWords{
    QLatin1String("safari"),
    QLatin1String("chrome"),
    QLatin1String("firefox"),
    QLatin1String("arc."),
    QLatin1String("edge"),
    QLatin1String("brave"),
    QLatin1String("orion"),
    // X11: Chromium's class does not contain "chrome".
    QLatin1String("chromium"),
};
const Words entertainmentWords{
    QLatin1String("spotify"),
    QLatin1String("netflix"),
    QLatin1String("tv.apple"),
    QLatin1String("music.apple"),
    QLatin1String("youtube"),
    QLatin1String("vlc"),
    QLatin1String("iina"),
    // X11: the video players that stand where IINA does.
    QLatin1String("mpv"),
    QLatin1String("celluloid"),
    QLatin1String("totem"),
};
const Words socialWords{
    QLatin1String("slack"),    QLatin1String("discord"), QLatin1String("messages"), QLatin1String("telegram"),
    QLatin1String("whatsapp"), QLatin1String("zoom"),    QLatin1String("teams"),
};
const Words productivityWords{
    QLatin1String("notes"),   QLatin1String("notion"),  QLatin1String("office"),   QLatin1String("pages"),
    QLatin1String("numbers"), QLatin1String("keynote"), QLatin1String("obsidian"),
};
const Words entertainmentTitleWords{
    QLatin1String("youtube"), QLatin1String("netflix"), QLatin1String("twitch"),
    QLatin1String("tiktok"),  QLatin1String("reddit"),
};

bool containsAny(const QString& text, const Words& words)
{
    for (const QLatin1String& word : words)
        if (text.contains(word))
            return true;
    return false;
}

} // namespace

namespace AppCategories {

AppCategory classify(const QString& bundleIdentifier, const QString& windowTitle)
{
    const QString id = bundleIdentifier.toLower();
    if (containsAny(id, developmentWords))
        return AppCategory::development;
    if (containsAny(id, browserWords))
        return containsAny(windowTitle.toLower(), entertainmentTitleWords) ? AppCategory::entertainment
                                                                           : AppCategory::browsing;
    if (containsAny(id, entertainmentWords))
        return AppCategory::entertainment;
    if (containsAny(id, socialWords))
        return AppCategory::social;
    if (containsAny(id, productivityWords))
        return AppCategory::productivity;
    return AppCategory::other;
}

} // namespace AppCategories
