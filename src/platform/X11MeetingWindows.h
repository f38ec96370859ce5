#pragma once

#include <QList>

#include "meetings/CapturableWindowInfo.h"

class X11Display;

// The recordable windows as meeting capture lists them: every client window with an area, with its title and its
// WM_CLASS class as the application. Needs no sound server, so the list is known without loading meeting capture.
namespace X11MeetingWindows {

QList<CapturableWindowInfo> list(X11Display& display);

} // namespace X11MeetingWindows
