#pragma once

#include <pulse/operation.h>

// Takes what a libpulse request returned (pa_context_get_..., pa_context_subscribe, pa_stream_...) and lets go of
// it. A request returns nothing once its context or stream has failed (the sound server went away) or when it was
// refused; that is reported as false, and the caller treats it as the failure it is: handing nothing to
// pa_operation_unref aborts the whole program.
bool releaseOperation(pa_operation* operation);
