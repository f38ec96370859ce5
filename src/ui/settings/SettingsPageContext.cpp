#include "settings/SettingsPageContext.h"

void runOnCoordinator(AppCoordinator* coordinator, std::function<QCoro::Task<void>(AppCoordinator*)> command)
{
    [](std::function<QCoro::Task<void>(AppCoordinator*)> call, AppCoordinator* target) -> QCoro::Task<void> {
        auto task = call(target);
        co_await task;
    }(std::move(command), coordinator);
}
