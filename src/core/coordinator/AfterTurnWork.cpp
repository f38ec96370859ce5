/*
 * Runs the work that follows a chat turn in a fixed order: record it, extract and clean up if
 * memory is on, offer the exchange to the meme classifier, then refresh. Each step is awaited
 * before the next begins. The counter m_turnsSinceExtraction links afterChatTurn, which raises it,
 * to extractPendingTurns, which empties it.
 */
#include "coordinator/AfterTurnWork.h"

#include <utility>

#include "coordinator/AppCoordinator.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/SituationBuilder.h"
#include "librarian/LibrarianService.h"
#include "memes/MemeClassifierService.h"
#include "memory/ChatHistoryStore.h"
#include "memory/DailySessionStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "storage/SettingsStore.h"

AfterTurnWork::AfterTurnWork(const CoordinatorContext& context, const SituationBuilder& situation)
    : m_context(context), m_situation(situation)
{
}

QCoro::Task<void> AfterTurnWork::afterChatTurn()
{
    // The chat service runs this after its turn; if the coordinator goes meanwhile, stop at the next step.
    const Lifetime::Ref<AppCoordinator> owner = m_context.owner;
    m_context.sessions->recordTurn(m_context.now());
    if (m_context.settings->settings().memoryEnabled) {
        ++m_turnsSinceExtraction;
        // The 29th counted turn starts an extraction; turns taken while memory is off are not
        // counted.
        if (m_turnsSinceExtraction >= extractionIntervalTurns) {
            auto extraction = extractPendingTurns();
            co_await extraction;
            if (!owner)
                co_return;
        }
        auto cleanup = m_context.librarian->cleanupIfNeeded();
        co_await cleanup;
        if (!owner)
            co_return;
    }
    auto meme = reactWithMemeIfAppropriate();
    co_await meme;
    if (!owner)
        co_return;
    auto refresh = m_context.refresh(m_context.now());
    co_await refresh;
}

QCoro::Task<void> AfterTurnWork::extractPendingTurns()
{
    // Drops the count, so turns from before memory was switched off are not handed over once it is
    // on again.
    if (!m_context.settings->settings().memoryEnabled) {
        m_turnsSinceExtraction = 0;
        co_return;
    }
    const int turns = std::exchange(m_turnsSinceExtraction, 0);
    if (turns <= 0)
        co_return;
    const QList<ChatMessage>& messages = m_context.history->messages();
    const QList<ChatMessage> window = messages.mid(std::max<qsizetype>(0, messages.size() - turns));
    if (window.isEmpty())
        co_return;
    const SituationSnapshot situation = m_situation.buildSituation();
    QStringList paths;
    for (const TOCEntry& entry : m_context.reference->tableOfContents().entries)
        paths << entry.path;
    auto task = m_context.librarian->extractAfterTurn(window, situation.summary, paths, situation.roles);
    co_await task;
}

QCoro::Task<void> AfterTurnWork::reactWithMemeIfAppropriate()
{
    // A copy of the list, so the two messages passed on stay valid while the classifier is
    // awaited, even if the history changes.
    const QList<ChatMessage> messages = m_context.history->messages();
    if (messages.isEmpty() || messages.last().role != ChatMessage::Role::assistant)
        co_return;
    // Finds the nearest user message before the reply: with user, assistant, user, assistant it
    // starts at index 2 and pairs 2 with 3. A lone reply starts at -1 and ends without a reaction.
    for (qsizetype i = messages.size() - 2; i >= 0; --i) {
        if (messages[i].role == ChatMessage::Role::user) {
            auto task = m_context.memeClassifier->reactToExchange(messages[i], messages.last(), m_context.now());
            co_await task;
            co_return;
        }
    }
}
