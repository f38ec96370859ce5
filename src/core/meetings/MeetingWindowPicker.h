#pragma once

#include <QList>

#include <optional>

#include "meetings/CapturableWindowInfo.h"
#include "meetings/CaptureTarget.h"

// Picks the window to record for a target: the largest matching window of at least the minimum size.
namespace MeetingWindowPicker {

constexpr double minWidth = 400;
constexpr double minHeight = 300;

// Among equal areas the first listed wins.
std::optional<CapturableWindowInfo> pickWindow(const QList<CapturableWindowInfo>& windows, CaptureTarget target,
                                               double minWidth = MeetingWindowPicker::minWidth,
                                               double minHeight = MeetingWindowPicker::minHeight);

} // namespace MeetingWindowPicker
