#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "integrations/ScreenCapturing.h"
#include "chat/DarorAction.h"
#include "llm/LLMMessage.h"
#include "llm/LLMProvider.h"
#include "llm/LLMToolCall.h"
#include "llm/LLMToolDefinition.h"
#include "librarian/MemoryToolCall.h"
#include "librarian/MemoryToolExecutor.h"
#include "prompts/Prompts.h"
#include "prompts/SituationSnapshot.h"
#include "chat/StreamingPreview.h"
#include "models/ChatMessage.h"
#include "models/MainModelConfig.h"
#include "util/Clock.h"
#include "util/Lifetime.h"

class ChatHistoryStore;
class MemoryStore;
class UsageCounter;

// The one object behind the chat panel: the conversation and the running turn as published state, the
// hooks through which the coordinator supplies providers and situation, and the entry points the views
// call. One turn at a time, on the main thread.
class ChatService : public QObject
{
    Q_OBJECT

public:
    using ProviderHook = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;
    using MainConfigHook = std::function<QCoro::Task<MainModelConfig>()>;
    using SituationHook = std::function<QCoro::Task<SituationSnapshot>()>;
    using BundleIDsHook = std::function<QCoro::Task<QSet<QString>>()>;
    using ToolExecutorHook = std::function<MemoryToolExecutor*()>;
    using SessionIDHook = std::function<QCoro::Task<std::optional<QUuid>>()>;
    using ConfirmationsHook = std::function<QCoro::Task<std::map<QString, bool>>()>;
    using FlagHook = std::function<QCoro::Task<bool>()>;
    using ActionsHook = std::function<QCoro::Task<void>(QList<DarorAction>)>;
    using AsyncHook = std::function<QCoro::Task<void>()>;
    using ActivityHook = std::function<void(bool busy, bool succeeded)>;

    enum class UsageLane
    {
        main,
        vision
    };

    struct Hooks
    {
        ProviderHook mainProvider;
        MainConfigHook mainConfig;
        SituationHook situationProvider;
        std::shared_ptr<ScreenCapturing> capturer;
        BundleIDsHook excludedBundleIDs;
        ToolExecutorHook toolExecutor;
        SessionIDHook sessionIDProvider;
        ConfirmationsHook actionConfirmations;
        ProviderHook visionProvider;
        FlagHook memoryEnabled;
    };

    struct RetrievalOutcome
    {
        QList<MemoryToolResult> results;
        bool freshScreenshot = false;
        QStringList expanded;
    };

    // history and memory must outlive the service; usage may be null.
    // `clock` stamps the messages.
    ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage = nullptr,
                const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~ChatService() override;

    // Ends every turn for good: one waiting on the model or a hook returns at its next step without touching the
    // service or the chat; its owner calls this before tearing down what turns wait on.
    void stop();

    // Replaces the ten configurable hooks; an empty function keeps the built-in default.
    void configure(Hooks hooks);

    // Outcome hooks, set by the coordinator and the app shell.
    ActionsHook onActions;
    AsyncHook onTurnComplete;
    ActivityHook onActivityChange;
    AsyncHook requestScreenPermission;
    // Takes every secret out of an error text before it is shown (an error page may echo a key); unset: none.
    std::function<QString(QString)> withoutSecrets;

    // Published state.
    const QList<ChatMessage>& messages() const { return m_messages; }
    QString streamingPreview() const { return m_preview.preview(); }
    bool isStreaming() const { return m_isStreaming; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QString>& captureIndicator() const { return m_captureIndicator; }
    const QStringList& lastToolCalls() const { return m_lastToolCalls; }
    int totalToolCalls() const { return m_totalToolCalls; }
    bool nativeToolsDisabled(UsageLane lane) const { return m_disabledNativeLanes.contains(lane); }

    void clearLastError();

    // The chat input's entry point; ignored while a turn runs. `frontmost`: what was in front when the user asked
    // for the screenshot, noted before a window of ours came forward; absent: whatever is in front at the capture.
    void submit(const QString& text, bool withScreenshot = false,
                std::optional<FrontmostContext> frontmost = std::nullopt);
    // Repeats the last submitted request; ignored while a turn runs or when there is none. A screenshot request
    // takes a new screenshot of what is in front now.
    void retryLast();
    void cancelStreaming();
    void reload();

    // One turn; returns the turn's actions. Throws LLMError, CancellationError or the provider's errors.
    QCoro::Task<QList<DarorAction>> send(QString text, std::optional<QByteArray> image, bool recordUserMessage);
    QCoro::Task<QList<DarorAction>> sendWithScreenshot(QString text, bool recordUserMessage);

    static bool claimsActionWithoutCalling(const QString& text);
    static const QStringList& actionClaimMarkers();
    static QList<DarorAction> loggedActions(const QList<LLMToolCall>& calls);
    static QString actionAcknowledgement(const LLMToolCall& call, const std::map<QString, bool>& confirmations);
    static QList<DarorAction> dedupedActions(const QList<DarorAction>& actions);

    static const QString mainModelMissingHint;

Q_SIGNALS:
    void messagesChanged();
    void streamingPreviewChanged();
    void isStreamingChanged();
    void lastErrorChanged();
    void captureIndicatorChanged();
    void lastToolCallsChanged();
    void totalToolCallsChanged();

private:
    struct TurnToken;
    struct TurnState;
    struct Reply
    {
        QString text;
        QList<LLMToolCall> toolCalls;
    };
    // What a reply leads to, in the order the turn decides it.
    enum class NextStep
    {
        nativeToolRound,
        promptToolRound,
        claimedActionNudge,
        finish
    };
    static constexpr int maxToolRounds = 3;
    struct LastRequest
    {
        QString text;
        bool withScreenshot = false;
        // Whether the user's message reached the history; a retry stores it when it did not.
        bool userMessageStored = false;
        std::optional<FrontmostContext> frontmost;
    };

    void run(bool recordUserMessage);
    QCoro::Task<void> runTurn(std::shared_ptr<TurnToken> token, LastRequest request, bool recordUserMessage);
    // send and sendWithScreenshot called directly (not through submit): one turn under the busy guard.
    QCoro::Task<QList<DarorAction>> directTurn(std::shared_ptr<TurnToken> token, QString text,
                                               std::optional<QByteArray> image, bool withScreenshot,
                                               bool recordUserMessage);
    QCoro::Task<QList<DarorAction>> sendTurn(std::shared_ptr<TurnToken> token, QString text,
                                             std::optional<QByteArray> image, bool recordUserMessage);
    QCoro::Task<QList<DarorAction>> sendWithScreenshotTurn(std::shared_ptr<TurnToken> token, QString text,
                                                           bool recordUserMessage,
                                                           std::optional<FrontmostContext> frontmost);
    QCoro::Task<QList<DarorAction>> converse(std::shared_ptr<TurnState> turn);
    NextStep nextStep(const TurnState& turn, const Reply& reply) const;
    QCoro::Task<Reply> nativeToolRound(std::shared_ptr<TurnState> turn, Reply reply);
    QCoro::Task<Reply> promptToolRound(std::shared_ptr<TurnState> turn, Reply reply);
    QCoro::Task<Reply> claimedActionNudge(std::shared_ptr<TurnState> turn, Reply reply);
    QCoro::Task<QList<DarorAction>> finishReply(std::shared_ptr<TurnState> turn, Reply reply);
    QCoro::Task<Reply> streamRouted(std::shared_ptr<TurnState> turn, QList<LLMToolDefinition> tools);
    QCoro::Task<Reply> stream(std::shared_ptr<TurnState> turn, std::shared_ptr<LLMProvider> provider,
                              QList<LLMMessage> messages, UsageLane lane,
                              std::optional<QList<LLMToolDefinition>> tools);
    QCoro::Task<RetrievalOutcome> runRetrieval(std::shared_ptr<TurnState> turn, QList<MemoryToolCall> calls);
    QCoro::Task<std::pair<MemoryToolResult, std::optional<CapturedScreenshot>>>
    runScreenCapture(std::shared_ptr<TurnToken> token);

    QList<DarorAction> finishTurn(TurnState& turn, const QString& replyText);
    QList<LLMToolDefinition> toolList(const TurnState& turn) const;
    QString systemPrompt(const TurnState& turn, bool hasImage, bool toolsAvailable) const;
    void noteRound(const RetrievalOutcome& outcome, const QString& logPrefix);
    bool toolsAvailableNow() const;

    // The one notion of a running turn: begun and not yet settled. It refuses submit, retryLast and send;
    // isStreaming only shows it.
    bool isBusy() const;
    bool isCancelled(const TurnToken& token) const;
    // A turn may write published state only while no newer turn has begun.
    bool mayTouch(const std::shared_ptr<TurnToken>& token) const;
    std::shared_ptr<TurnToken> beginTurn();
    // Forgets the turn as current unless a newer one replaced it.
    void endTurn(const std::shared_ptr<TurnToken>& token);

    void setMessages(QList<ChatMessage> messages);
    void clearStreamingPreview();
    void setStreaming(bool streaming);
    void setLastError(std::optional<QString> error);
    void setCaptureIndicator(std::optional<QString> indicator);
    void setLastToolCalls(QStringList names);

    ChatHistoryStore& m_history;
    MemoryStore& m_memory;
    UsageCounter* m_usage;
    Hooks m_hooks;

    QList<ChatMessage> m_messages;
    StreamingPreview m_preview;
    bool m_isStreaming = false;
    std::optional<QString> m_lastError;
    std::optional<QString> m_captureIndicator;
    QStringList m_lastToolCalls;
    int m_totalToolCalls = 0;

    std::optional<LastRequest> m_lastRequest;
    // The newest turn, from its start until it has reported its outcome or was cancelled.
    std::shared_ptr<TurnToken> m_currentTurn;
    quint64 m_lastGeneration = 0;
    // Every turn up to this generation is cancelled.
    quint64 m_cancelledThrough = 0;
    std::set<UsageLane> m_disabledNativeLanes;
    const Clock& m_clock;
    Lifetime m_lifetime;
};
