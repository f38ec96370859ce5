#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// What a meeting recording captures; stored in records as its raw value.
enum class CaptureTarget
{
    zoomMeeting,
    youtubeTab
};

namespace CaptureTargets {

QList<CaptureTarget> allCases();
QString rawValue(CaptureTarget target);
std::optional<CaptureTarget> fromRawValue(const QString& raw);
std::optional<QString> titleSubstring(CaptureTarget target);
QString displayName(CaptureTarget target);
QString pickerTitle(CaptureTarget target);
bool watchesTabTitle(CaptureTarget target);
QString notFoundMessage(CaptureTarget target);
// The applications whose windows may be recorded: the macOS bundle ids and the Linux WM_CLASS identities of the
// same applications, all lower-case (identities are compared ignoring case).
const QSet<QString>& bundleIDs(CaptureTarget target);
// The application is one of the target's, and for YouTube the title names YouTube in any letter case.
bool matches(CaptureTarget target, const std::optional<QString>& bundleID, const std::optional<QString>& title);

} // namespace CaptureTargets
