/*
 * Sorts an application into one activity category by looking for known words in its lower-cased
 * identity. classify tries the groups in a fixed order through matches, and the first group that
 * matches decides. A browser's category also depends on the window title, since the identity alone
 * cannot tell a video site from other pages. No state changes here, so equal inputs give equal
 * answers.
 */
#include "checkins/AppCategory.h"

#include <initializer_list>

namespace {

using Words = std::initializer_list<QLatin1String>;

// Each group tests the macOS bundle-id words as substrings, then the X11 classes (WM_CLASS) of the same kinds of
// applications as whole identities, so "barcode" is not taken for VS Code's "Code".
struct Group
{
    // An initializer_list only refers to its array. The arrays here live as long as the
    // namespace-scope constants they initialise, so a Group should stay such a constant.
    Words words;
    Words linuxIdentities;
};

const Group development{
    {QLatin1String("xcode"), QLatin1String("code.visualstudio"), QLatin1String("com.apple.terminal"),
     QLatin1String("iterm"), QLatin1String("sublimetext"), QLatin1String("nova"), QLatin1String("zed")},
    // Visual Studio Code and its open builds, Sublime Text, terminals.
    {QLatin1String("code"), QLatin1String("code-oss"), QLatin1String("vscodium"), QLatin1String("sublime_text"),
     QLatin1String("gnome-terminal"), QLatin1String("gnome-terminal-server"), QLatin1String("konsole"),
     QLatin1String("kitty"), QLatin1String("alacritty"), QLatin1String("xterm"), QLatin1String("uxterm"),
     QLatin1String("tilix"), QLatin1String("terminator"), QLatin1String("wezterm"),
     QLatin1String("org.wezfurlong.wezterm")},
};
// The dot in "arc." is matched literally: an identity containing "search" contains "arc" but not
// "arc.", so it is not taken for a browser.
const Group browser{
    {QLatin1String("safari"), QLatin1String("chrome"), QLatin1String("firefox"), QLatin1String("arc."),
     QLatin1String("edge"), QLatin1String("brave"), QLatin1String("orion")},
    // Chromium's class does not contain "chrome".
    {QLatin1String("chromium"), QLatin1String("chromium-browser")},
};
const Group entertainment{
    {QLatin1String("spotify"), QLatin1String("netflix"), QLatin1String("tv.apple"), QLatin1String("music.apple"),
     QLatin1String("youtube"), QLatin1String("vlc"), QLatin1String("iina")},
    // The video players that stand where IINA does.
    {QLatin1String("mpv"), QLatin1String("celluloid"), QLatin1String("totem")},
};
// The words are tested against X11 classes too, so a class "Slack" becomes "slack" and matches
// without an entry in the second list.
const Group social{
    {QLatin1String("slack"), QLatin1String("discord"), QLatin1String("messages"), QLatin1String("telegram"),
     QLatin1String("whatsapp"), QLatin1String("zoom"), QLatin1String("teams")},
    {},
};
const Group productivity{
    {QLatin1String("notes"), QLatin1String("notion"), QLatin1String("office"), QLatin1String("pages"),
     QLatin1String("numbers"), QLatin1String("keynote"), QLatin1String("obsidian")},
    {},
};
const Words entertainmentTitleWords{
    QLatin1String("youtube"), QLatin1String("netflix"), QLatin1String("twitch"),
    QLatin1String("tiktok"),  QLatin1String("reddit"),
};

// The comparison is case-sensitive, so callers pass lower-cased text and each word in the tables
// must be written in lower case.
bool containsAny(const QString& text, const Words& words)
{
    for (const QLatin1String& word : words)
        if (text.contains(word))
            return true;
    return false;
}

// `id` is already lower-cased.
bool matches(const QString& id, const Group& group)
{
    if (containsAny(id, group.words))
        return true;
    for (const QLatin1String& identity : group.linuxIdentities)
        if (id == identity)
            return true;
    return false;
}

} // namespace

namespace AppCategories {

AppCategory classify(const QString& bundleIdentifier, const QString& windowTitle)
{
    const QString id = bundleIdentifier.toLower();
    if (matches(id, development))
        return AppCategory::development;
    // Browsers are tested before the entertainment group, so the title is consulted first.
    // "com.google.chrome" with the title "Live - YouTube" gives entertainment; with an empty title
    // it gives browsing.
    if (matches(id, browser))
        return containsAny(windowTitle.toLower(), entertainmentTitleWords) ? AppCategory::entertainment
                                                                           : AppCategory::browsing;
    if (matches(id, entertainment))
        return AppCategory::entertainment;
    if (matches(id, social))
        return AppCategory::social;
    if (matches(id, productivity))
        return AppCategory::productivity;
    return AppCategory::other;
}

} // namespace AppCategories
