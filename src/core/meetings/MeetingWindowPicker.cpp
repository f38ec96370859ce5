/*
 * One pass keeps the largest qualifying window seen so far; when none qualifies the result is
 * nullopt.
 */
#include "meetings/MeetingWindowPicker.h"

namespace MeetingWindowPicker {

std::optional<CapturableWindowInfo> pickWindow(const QList<CapturableWindowInfo>& windows, CaptureTarget target,
                                               double minWidth, double minHeight)
{
    std::optional<CapturableWindowInfo> best;
    for (const CapturableWindowInfo& w : windows) {
        if (!CaptureTargets::matches(target, w.bundleIdentifier, w.title))
            continue;
        // Both limits are inclusive: by default 400 x 300 qualifies, while 1000 x 299 does not.
        if (w.width < minWidth || w.height < minHeight)
            continue;
        if (!best || w.area() > best->area())
            best = w;
    }
    return best;
}

} // namespace MeetingWindowPicker
