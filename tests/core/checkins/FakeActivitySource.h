#pragma once

#include <QStringList>

#include <optional>

#include "checkins/FrontmostAppProviding.h"

// An activity source the test scripts: what is in front and how long the user has been idle.
class FakeActivitySource : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> app;
    double idle = 0;
    // The order in which the tracker asked.
    QStringList calls;

    void show(const QString& name, const QString& identity) { app = FrontmostApp{name, identity}; }

    std::optional<FrontmostApp> frontmostApp() override
    {
        calls.append(QStringLiteral("app"));
        return app;
    }
    double idleSeconds() override
    {
        calls.append(QStringLiteral("idle"));
        return idle;
    }
};
