#pragma once

// What a rollover did: both false when nothing was due (or no session was active), both true when it ran
// to its end, a daily summary always included.
struct RolloverOutcome
{
    bool rolledOver = false;
    bool dailySummaryCreated = false;

    friend bool operator==(const RolloverOutcome&, const RolloverOutcome&) = default;
};
