#pragma once

// The desktop's "reduce motion" wish: the freedesktop settings portal's GNOME key enable-animations turned off.
namespace ReduceMotion {

// Read once per process; false when no portal answers.
bool preferred();

} // namespace ReduceMotion
