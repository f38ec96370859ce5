#pragma once

#include <cstdint>
#include <optional>

// When windows of the program lost the X keyboard focus, placed in the X server's own order of events, so what Qt
// concludes from a loss can be told apart by whether the loss came before or after something the program did.
namespace X11FocusLosses {

// A place in the server's order: where it handles a request sent now. Counting losses starts at the first mark.
// Nothing off xcb.
std::optional<std::uint32_t> markNow();

// Whether a window of ours lost the focus after the mark, among the notices Qt has received so far: a FocusOut Qt
// takes as a loss (not one only about the pointer), to another window or to none, whether or not a client holds the
// keyboard meanwhile. A grab taking the keyboard for a while (a menu of ours opening, another program's hot key held)
// is no loss.
bool lostAfter(std::uint32_t mark);

} // namespace X11FocusLosses
