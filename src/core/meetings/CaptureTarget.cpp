/*
 * Gives each capture target its stored value, its texts and its application identities, and
 * decides whether a window belongs to it. matches() checks bundleIDs() first and then, for
 * YouTube, the title against titleSubstring(). The choices are two-way tests, so a third target
 * would silently fall to one side in each.
 */
#include "meetings/CaptureTarget.h"

namespace CaptureTargets {

QList<CaptureTarget> allCases()
{
    // fromRawValue() searches this list, so a target left out could not be read back.
    return {CaptureTarget::zoomMeeting, CaptureTarget::youtubeTab};
}

QString rawValue(CaptureTarget target)
{
    // Changing a value makes records stored with the old one unreadable, as fromRawValue()
    // compares exactly.
    return target == CaptureTarget::zoomMeeting ? QStringLiteral("zoom") : QStringLiteral("youtube");
}

std::optional<CaptureTarget> fromRawValue(const QString& raw)
{
    for (CaptureTarget t : allCases())
        if (rawValue(t) == raw)
            return t;
    return std::nullopt;
}

std::optional<QString> titleSubstring(CaptureTarget target)
{
    if (target == CaptureTarget::youtubeTab)
        return QStringLiteral("YouTube");
    return std::nullopt;
}

QString displayName(CaptureTarget target)
{
    return target == CaptureTarget::zoomMeeting ? QStringLiteral("Zoom call") : QStringLiteral("YouTube video");
}

QString pickerTitle(CaptureTarget target)
{
    return target == CaptureTarget::zoomMeeting ? QStringLiteral("Zoom") : QStringLiteral("YouTube");
}

bool watchesTabTitle(CaptureTarget target)
{
    return target == CaptureTarget::youtubeTab;
}

QString notFoundMessage(CaptureTarget target)
{
    return target == CaptureTarget::zoomMeeting
               ? QStringLiteral("Zoom meeting window not found")
               : QStringLiteral("YouTube tab not found — open a YouTube video in its own window");
}

const QSet<QString>& bundleIDs(CaptureTarget target)
{
    // Entries must be lower-case, since matches() lowers only the window's id. Being static, the
    // sets outlive the returned reference.
    static const QSet<QString> zoom{QStringLiteral("us.zoom.xos"), QStringLiteral("zoom")};
    static const QSet<QString> browsers{
        QStringLiteral("com.apple.safari"),
        QStringLiteral("com.google.chrome"),
        QStringLiteral("company.thebrowser.browser"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.brave.browser"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("firefox"),
        QStringLiteral("google-chrome"),
        QStringLiteral("chromium"),
        QStringLiteral("brave-browser"),
        QStringLiteral("microsoft-edge"),
    };
    return target == CaptureTarget::zoomMeeting ? zoom : browsers;
}

bool matches(CaptureTarget target, const std::optional<QString>& bundleID, const std::optional<QString>& title)
{
    // "Google-chrome" is lowered to "google-chrome" and found; a window without an id never
    // matches.
    if (!bundleID || !bundleIDs(target).contains(bundleID->toLower()))
        return false;
    if (target == CaptureTarget::zoomMeeting)
        return true;
    // Only youtubeTab gets here, so titleSubstring() has a value to dereference. A missing title
    // is no match.
    return title && title->contains(*titleSubstring(target), Qt::CaseInsensitive);
}

} // namespace CaptureTargets
