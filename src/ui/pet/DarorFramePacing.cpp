#include "pet/DarorFramePacing.h"

namespace DarorFramePacing {

double interval(const Input& input)
{
    if (input.isOccluded)
        return occluded;
    if (input.isDragging || input.isMoving || input.isPetting || input.hasMeme || input.hasHearts ||
        input.isTransitioning || input.isActiveState)
        return full;
    // A sleeping buddy breathes at the still rate; the sleep amount does not matter.
    return idle;
}

} // namespace DarorFramePacing
