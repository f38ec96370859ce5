#pragma once

#include <optional>

#include "checkins/FrontmostApp.h"

// The activity source behind the activity tracker. The tracker asks for the application first, then for the idle
// time, on every poll.
class FrontmostAppProviding
{
public:
    virtual ~FrontmostAppProviding() = default;

    virtual std::optional<FrontmostApp> frontmostApp() = 0;
    // Seconds since the user last touched any input device.
    virtual double idleSeconds() = 0;
};
