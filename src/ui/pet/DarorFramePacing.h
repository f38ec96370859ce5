#pragma once

// The buddy's frame interval: full rate while anything moves, a quarter of it while it only breathes or sleeps, one
// frame a second while its window cannot be seen.
namespace DarorFramePacing {

inline constexpr double full = 1.0 / 60.0;
inline constexpr double idle = 1.0 / 15.0;
inline constexpr double asleep = 1.0 / 15.0;
inline constexpr double occluded = 1.0;

struct Input
{
    bool isOccluded = false;
    bool isDragging = false;
    bool isMoving = false;
    bool isPetting = false;
    bool hasMeme = false;
    bool hasHearts = false;
    bool isTransitioning = false;
    bool isActiveState = false;
    double sleepAmount = 0;

    friend bool operator==(const Input&, const Input&) = default;
};

double interval(const Input& input);

} // namespace DarorFramePacing
