#pragma once

#include <stdexcept>

// The program's registration to start at login. Registering or unregistering may fail with a readable message
// (LoginItemError::what()).
class LoginItemService
{
public:
    enum class Status
    {
        enabled,
        requiresApproval,
        notRegistered,
        notFound
    };

    virtual ~LoginItemService() = default;
    virtual Status status() const = 0;
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

class LoginItemError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
