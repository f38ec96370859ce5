#pragma once

#include <stdexcept>

// Thrown inside a task that was cancelled; it is no failure and shows no error text.
class CancellationError : public std::runtime_error
{
public:
    CancellationError() : std::runtime_error("The request was cancelled.") {}
};
