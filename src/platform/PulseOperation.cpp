/*
 * Drops the caller's reference without waiting for the operation to finish.
 */
#include "platform/PulseOperation.h"

bool releaseOperation(pa_operation* operation)
{
    if (!operation)
        return false;
    pa_operation_unref(operation);
    return true;
}
