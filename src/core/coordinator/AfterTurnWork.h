#pragma once

#include <QCoroTask>

class SituationBuilder;
struct CoordinatorContext;

// What follows every chat turn: the day's turn count, the librarian's extraction every few turns and its clean-up
// check, the meme reaction and the refresh.
class AfterTurnWork
{
public:
    static constexpr int extractionIntervalTurns = 29;

    AfterTurnWork(const CoordinatorContext& context, const SituationBuilder& situation);

    int turnsSinceExtraction() const { return m_turnsSinceExtraction; }

    QCoro::Task<void> afterChatTurn();
    // Hands the turns counted since the last extraction to the librarian. The counter is read and reset in one
    // step, before anything is awaited, so overlapping callers (a turn, the poll, a new session) never hand the
    // same turns twice.
    QCoro::Task<void> extractPendingTurns();
    QCoro::Task<void> reactWithMemeIfAppropriate();

private:
    const CoordinatorContext& m_context;
    const SituationBuilder& m_situation;
    int m_turnsSinceExtraction = 0;
};
