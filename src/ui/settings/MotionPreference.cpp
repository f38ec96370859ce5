/*
 * Asks ReduceMotion afresh on each call and keeps no answer of its own.
 */
#include "settings/MotionPreference.h"

#include "chat/ReduceMotion.h"

bool SystemMotionPreference::reduceMotion() const
{
    return ReduceMotion::preferred();
}
