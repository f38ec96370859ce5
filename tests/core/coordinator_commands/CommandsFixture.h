/*
 * Gives coordinator command tests a complete set of working parts and the means to look at the
 * results. A test typically builds a RuleProposal with one of the static helpers, hands it to a
 * collaborator, and uses wait to drive the returned coroutine to its end. The collaborators share
 * one context, so an effect made through one of them shows in the stores, the chat history and the
 * counters that the test reads back. Time comes from a fake clock and a manually advanced
 * scheduler, so no test has to sit out a real delay.
 */
#pragma once

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QProcessEnvironment>

#include <QCoroTask>

#include <map>
#include <memory>

#include "chat/ChatService.h"
#include "chat/ProposalManager.h"
#include "checkins/ActivityTracker.h"
#include "checkins/FrontmostAppProviding.h"
#include "checkins/RuleStore.h"
#include "coordinator/ActionApplication.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/ConfirmedWrites.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/CoordinatorState.h"
#include "coordinator/Forgetting.h"
#include "coordinator/IntegrationCommands.h"
#include "coordinator/LocaleFormatting.h"
#include "coordinator/OneShotScheduler.h"
#include "coordinator/PermissionProviding.h"
#include "coordinator/ProposalDecisions.h"
#include "coordinator/ViewCommands.h"
#include "integrations/CalendarService.h"
#include "integrations/CanvasService.h"
#include "librarian/LibrarianService.h"
#include "librarian/NativeMemoryRetrieval.h"
#include "librarian/SessionRolloverService.h"
#include "memory/ChatHistoryStore.h"
#include "models/IDPrefix.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/ObservationStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "platform/VdirCalendarProvider.h"
#include "storage/InMemorySecretStore.h"
#include "storage/JSONFileStore.h"
#include "storage/SettingsStore.h"
#include "support/CoordinatorFakes.h"
#include "support/ManualOneShotScheduler.h"
#include "support/TempDir.h"
#include "util/Clock.h"

// Reports no foreground app and no idle time, so the activity tracker is fed the same input
// whatever desktop the tests run on.
class NoFrontmostApp : public FrontmostAppProviding
{
public:
    std::optional<FrontmostApp> frontmostApp() override { return std::nullopt; }
    double idleSeconds() override { return 0; }
};

// Real stores in a temporary data folder, wired into a context the way the coordinator wires them, with the
// coordinator's collaborators built over it. The refresh only counts.
class CommandsFixture : public ::testing::Test
{
protected:
    // Members are built in declaration order, whatever the order written here, so a part passed to
    // another must be declared above it. The body runs last, after notes, decisions, actions and
    // the other collaborators have been constructed with a context that is not filled in yet.
    // Their constructors can therefore take the reference but must not use the pointers in it.
    CommandsFixture()
        : secrets(std::make_shared<InMemorySecretStore>()), settings(dir.path(), KeychainHelper(secrets)),
          memory(dir.path(), clock), history(dir.path()), situational(dir.path(), clock.now()), rules(dir.path()),
          proposals(dir.path()), activity(std::make_shared<NoFrontmostApp>(), dir.path()), sessions(dir.path()),
          librarian(memory, {}, {}, clock),
          calendarProvider(std::make_shared<VdirCalendarProvider>(
              dir.path(), QProcessEnvironment(),
              [this](CalendarEntity) -> QCoro::Task<bool> { co_return grantCalendar; }, QTimeZone::utc())),
          calendar(dir.path(), calendarProvider), canvas(dir.path(), &network, clock),
          retrieval(reference, observations, summaries, sessions, memory,
                    []() -> QCoro::Task<QString> { co_return QStringLiteral("(live context available in chat)"); }),
          rollover(sessions, history, observations, summaries, situational, librarian, dir.path(), {}, clock),
          chat(history, memory)
    {
        context.settings = &settings;
        context.activity = &activity;
        context.rules = &rules;
        context.proposals = &proposals;
        context.situational = &situational;
        context.memory = &memory;
        context.history = &history;
        context.librarian = &librarian;
        context.calendar = &calendar;
        context.canvas = &canvas;
        context.permissions = &permissions;
        context.chat = &chat;
        context.sessions = &sessions;
        context.observations = &observations;
        context.summaries = &summaries;
        context.reference = &reference;
        context.retrieval = &retrieval;
        context.rollover = &rollover;
        context.dataDirectory = dir.path();
        context.clock = &clock;
        context.formatting = &formatting;
        context.state = &state;
        // Returns a copy made at the time of the call, so variables a test sets later are seen.
        // The calendar provider has its own empty environment and does not follow this one.
        context.environment = [this] { return environment; };
        context.refresh = [this](QDateTime) -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        };
        // A session has to be active before a test writes anything: ConfirmedWritesTest looks for
        // its observation there and dereferences activeSession() without a check.
        sessions.ensureActiveSession(clock.now(), QTimeZone::utc());
    }

    // Reads the stored history, not the chat service, so it proves that a note was saved but not
    // that it is shown; for that, check chat.messages().
    QStringList chatTexts() const
    {
        QStringList texts;
        for (const ChatMessage& message : history.messages())
            texts.append(message.text);
        return texts;
    }
    // An empty string can also mean that there is no message at all.
    QString lastChatText() const { return history.messages().isEmpty() ? QString() : history.messages().last().text; }

    // The newest observation, as a note leaves it.
    std::optional<DatedObservation> lastObservation() const
    {
        const auto all = observations.observations();
        return all.isEmpty() ? std::nullopt : std::optional<DatedObservation>(all.last());
    }

public:
    // The id is new on each call while proposalId is the caller's, so two proposals can share a
    // proposalId and still differ in id. createdAt is fixed at 12:00 UTC, two hours before the
    // fixture clock starts.
    static RuleProposal proposalOf(RuleProposal::Kind kind, const QString& proposalId, const QString& name)
    {
        RuleProposal p;
        p.id = QUuid::createUuid();
        p.proposalId = proposalId;
        p.kind = kind;
        p.name = name;
        p.createdAt = QDateTime(QDate(2025, 3, 9), QTime(12, 0), QTimeZone::utc());
        return p;
    }
    static RuleProposal eventProposal(const QString& proposalId, const QString& title, const QDateTime& start)
    {
        RuleProposal p = proposalOf(RuleProposal::Kind::calendarEvent, proposalId, QStringLiteral("Add ") + title);
        p.event = ProposedCalendarEvent{title, start, std::nullopt, std::nullopt, std::nullopt};
        return p;
    }
    static RuleProposal reminderProposal(const QString& proposalId, const QString& title,
                                         std::optional<QDateTime> due = std::nullopt)
    {
        RuleProposal p = proposalOf(RuleProposal::Kind::reminder, proposalId, QStringLiteral("Remind: ") + title);
        p.reminder = ProposedReminder{title, due, std::nullopt};
        return p;
    }
    // Key and value are passed on unchecked, which lets a test send a value the write must refuse,
    // such as the mascot "dragon". The name, "Set " plus the key, is what the queue note in the
    // chat quotes.
    static RuleProposal settingsProposal(const QString& proposalId, const QString& key, const JSONValue& value)
    {
        RuleProposal p = proposalOf(RuleProposal::Kind::settingsChange, proposalId, QStringLiteral("Set ") + key);
        p.settingsChange = ProposedSettingsChange{key, value};
        return p;
    }
    static RuleProposal forgetProposal(const QString& proposalId, ProposedForget forget)
    {
        RuleProposal p = proposalOf(RuleProposal::Kind::forgetMemory, proposalId, QStringLiteral("Forget"));
        p.forget = std::move(forget);
        return p;
    }

protected:
    // Blocks until the task has finished, so temporaries in the caller's expression, such as a
    // proposal built in place, stay alive while the coroutine runs. A task that may throw has to
    // be wrapped first, as failureOf in ConfirmedWritesTest does.
    template <typename T> static T wait(QCoro::Task<T>&& task) { return QCoro::waitFor(std::move(task)); }
    static void wait(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }

    // Declared first and so destroyed last: the folder object outlives the stores that were given
    // its path.
    TempDir dir;
    FakeClock clock{QDateTime(QDate(2025, 3, 9), QTime(14, 0), QTimeZone::utc())};
    QProcessEnvironment environment;
    std::shared_ptr<InMemorySecretStore> secrets;
    QNetworkAccessManager network;
    SettingsStore settings;
    MemoryStore memory;
    ChatHistoryStore history;
    SituationalContextStore situational;
    RuleStore rules;
    ProposalManager proposals;
    ActivityTracker activity;
    DailySessionStore sessions;
    // These three are initialised in place but must stay above retrieval, whose constructor is
    // handed all of them.
    ObservationStore observations{dir.path()};
    PeriodSummaryStore summaries{dir.path()};
    ReferenceMemoryStore reference{dir.path()};
    LibrarianService librarian;
    // Read through this at each access request, so a test can change the answer after
    // construction. It is the reply to a request, not access itself: until requestAccess has run,
    // calendar writes still fail.
    bool grantCalendar = true;
    std::shared_ptr<VdirCalendarProvider> calendarProvider;
    CalendarService calendar;
    CanvasService canvas;
    NativeMemoryRetrieval retrieval;
    SessionRolloverService rollover;
    ChatService chat;
    ScriptedPermissions permissions;
    FixedFormatting formatting;
    CoordinatorState state;
    CoordinatorContext context;
    int refreshes = 0;

    // Must stay above actions, which keeps working with this scheduler through a pointer. It is
    // not given the clock: advancing it fires due work, while stored times still come from clock.
    ManualScheduler scheduler;
    // Each part builds on those above it: writes needs notes and forgetting, decisions needs
    // writes, and actions needs decisions.
    ChatNotes notes{context};
    Forgetting forgetting{context, notes};
    ConfirmedWrites writes{context, notes, forgetting};
    ProposalDecisions decisions{context, notes, writes, forgetting};
    ActionApplication actions{context, notes, decisions, &scheduler};
    int extractions = 0;
    // Built over the same actions object, so a mode set through views can cancel a revert that
    // actions left pending.
    ViewCommands views{context, actions, [this]() -> QCoro::Task<void> {
                           ++extractions;
                           co_return;
                       }};
    IntegrationCommands integrations{context};
};
