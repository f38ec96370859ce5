#pragma once

#include <QString>

#include <QCoroTask>

struct CoordinatorContext;

// The Connections page's commands: calendar and reminders access, a Canvas pass and a cloud pass on request,
// and storing the Canvas token. The passes answer with one line for the page.
class IntegrationCommands
{
public:
    explicit IntegrationCommands(CoordinatorContext& context);

    QCoro::Task<void> requestCalendarAccess();
    QCoro::Task<void> requestRemindersAccess();
    QCoro::Task<QString> syncNow();
    QCoro::Task<QString> syncCanvasNow();
    // Empty text removes the stored token.
    QCoro::Task<void> saveCanvasAPIToken(QString token);

    static QString missingCloudKeyNotice();

private:
    QCoro::Task<void> refresh();

    CoordinatorContext& m_context;
};
