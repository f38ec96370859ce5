/*
 * Runs a coordinator command as a detached coroutine, with an optional follow-up tied to an
 * object's lifetime.
 */
#include "settings/SettingsPageContext.h"

#include <QPointer>

void runOnCoordinator(AppCoordinator* coordinator, std::function<QCoro::Task<void>(AppCoordinator*)> command,
                      const QObject* context, std::function<void()> then)
{
    // The lambda captures nothing: its values are parameters, which live in the coroutine frame
    // after the lambda object is gone.
    [](std::function<QCoro::Task<void>(AppCoordinator*)> call, AppCoordinator* target, QPointer<const QObject> guard,
       std::function<void()> after) -> QCoro::Task<void> {
        auto task = call(target);
        co_await task;
        // A null context leaves the guard empty, so the follow-up is skipped then too.
        if (after && guard)
            after();
    }(std::move(command), coordinator, QPointer<const QObject>(context), std::move(then));
}
