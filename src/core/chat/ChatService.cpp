/*
 * Carries a chat turn from the user's message to the stored reply, as coroutines that get models,
 * settings and tools from hooks. A turn gets a token from beginTurn, may take a screenshot, and
 * reaches sendTurn, which builds the prompt and hands over to converse. There a reply is streamed,
 * nextStep picks a tool round, a nudge or the end, and finishTurn stores the answer. A cancelled
 * or settled turn can still be running when a newer one starts. Code resuming after a co_await
 * therefore tests self and the token's generation, and mayTouch keeps an old turn from clearing a
 * newer turn's preview.
 */
#include "chat/ChatService.h"

#include <algorithm>

#include <QTimer>

#include "chat/ActionParser.h"
#include "prompts/DarorTools.h"
#include "llm/LLMError.h"
#include "chat/RuleProposal.h"
#include "chat/StreamingPreview.h"
#include "llm/UsageCounter.h"
#include "memory/ChatHistoryStore.h"
#include "memory/MemoryStore.h"
#include "storage/ActionAutonomy.h"
#include "storage/SettingsStore.h"
#include "storage/SettingsWriteLogic.h"
#include "util/Cancellation.h"
#include "util/Log.h"
#include "util/Text.h"
#include "util/Uuids.h"

// A turn's identity. A newer turn replaces it as current; cancelStreaming cancels it with every turn begun
// before the cancel.
struct ChatService::TurnToken
{
    // Rises by one with each beginTurn. Because generations are ordered, isCancelled can compare
    // them with a single limit instead of keeping a flag on every token.
    quint64 generation = 0;
    // The request has ended, stored or failed; only the actions and the after-turn work may remain, and the
    // turn no longer holds the service busy.
    bool settled = false;
};

ChatService::ChatService(ChatHistoryStore& history, MemoryStore& memory, UsageCounter* usage, const Clock& clock,
                         QObject* parent)
    : QObject(parent), m_history(history), m_memory(memory), m_usage(usage), m_clock(clock)
{
    // Must come before anything can start a turn: the hooks are called without a null test, so
    // they need their defaults from the beginning.
    configure(Hooks{});
    // The stored chat is there from the start; the deferred reload only announces it to views connected later.
    m_messages = m_history.messages();
    // With this as the context object, Qt drops the pending call if the service is destroyed
    // before the event loop gets to it.
    QTimer::singleShot(0, this, [this] { reload(); });
}

ChatService::~ChatService() = default;

// Coroutines here take their self reference from m_lifetime and test it after awaiting, before
// they use members again. Ending the lifetime is what makes those tests fail.
void ChatService::stop()
{
    m_lifetime.end();
}

// sendTurn puts this hint into lastError when the main provider hook yields null, while the
// exception it throws carries a shorter text.
const QString ChatService::mainModelMissingHint =
    QStringLiteral("set MAIN_MODEL_ID and MAIN_MODEL_API_KEY (or a cloud access key) and restart Quillmere");

// Replaces the whole set: a hook left empty gets the default below, not the one configured
// earlier. The capturer gets no default, so each use of it tests for null. The default lambdas
// capture nothing, so their coroutines do not depend on the lambda object staying alive.
void ChatService::configure(Hooks hooks)
{
    if (!hooks.mainProvider)
        hooks.mainProvider = []() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            co_return std::shared_ptr<LLMProvider>();
        };
    // A null vision provider is not an error: streamRouted then sends image requests to the main
    // model.
    if (!hooks.visionProvider)
        hooks.visionProvider = []() -> QCoro::Task<std::shared_ptr<LLMProvider>> {
            co_return std::shared_ptr<LLMProvider>();
        };
    if (!hooks.mainConfig)
        hooks.mainConfig = []() -> QCoro::Task<MainModelConfig> {
            co_return MainModelConfig{SettingsStore::defaultProviderName(), SettingsStore::defaultProviderBaseURL(),
                                      QString(), 1024};
        };
    if (!hooks.situationProvider)
        hooks.situationProvider = []() -> QCoro::Task<SituationSnapshot> {
            co_return SituationSnapshot(CoachMode::openEnded, QString(), QString(), QString(), QString(), QString(),
                                        {AssistantRole::accountabilityPartner}, CompanionPersona::classic, QString());
        };
    if (!hooks.excludedBundleIDs)
        hooks.excludedBundleIDs = []() -> QCoro::Task<QSet<QString>> { co_return QSet<QString>(); };
    // With no executor, toolsAvailableNow rests on the capturer alone, and runRetrieval answers
    // memory calls with an error result.
    if (!hooks.toolExecutor)
        hooks.toolExecutor = []() -> MemoryToolExecutor* { return nullptr; };
    if (!hooks.sessionIDProvider)
        hooks.sessionIDProvider = []() -> QCoro::Task<std::optional<QUuid>> { co_return std::nullopt; };
    if (!hooks.actionConfirmations)
        hooks.actionConfirmations = []() -> QCoro::Task<std::map<QString, bool>> { co_return {}; };
    if (!hooks.memoryEnabled)
        hooks.memoryEnabled = []() -> QCoro::Task<bool> { co_return true; };
    m_hooks = std::move(hooks);
}

// --- published state -------------------------------------------------------------------------------------

void ChatService::setMessages(QList<ChatMessage> messages)
{
    // The signal goes out on every call without comparing old and new lists, so republishing an
    // unchanged history still refreshes the views.
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

// Silent when the preview is already empty. sendTurn and stream both clear it at the start of a
// turn, and the second call then sends no signal.
void ChatService::clearStreamingPreview()
{
    if (m_preview.text().isEmpty())
        return;
    m_preview.reset();
    Q_EMIT streamingPreviewChanged();
}

// Setting the same value again is silent, so cancelStreaming and the handler of the turn it
// cancelled can both switch streaming off with a single signal.
void ChatService::setStreaming(bool streaming)
{
    if (m_isStreaming == streaming)
        return;
    m_isStreaming = streaming;
    Q_EMIT isStreamingChanged();
}

void ChatService::setLastError(std::optional<QString> error)
{
    // The filter runs before the text is stored or announced, so exception messages passed in by
    // any caller go through this one place.
    if (error && withoutSecrets)
        error = withoutSecrets(*error);
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void ChatService::setCaptureIndicator(std::optional<QString> indicator)
{
    m_captureIndicator = std::move(indicator);
    Q_EMIT captureIndicatorChanged();
}

void ChatService::setLastToolCalls(QStringList names)
{
    m_lastToolCalls = std::move(names);
    Q_EMIT lastToolCallsChanged();
}

void ChatService::clearLastError()
{
    setLastError(std::nullopt);
}

void ChatService::reload()
{
    setMessages(m_history.messages());
}

// --- entry points ----------------------------------------------------------------------------------------

std::shared_ptr<ChatService::TurnToken> ChatService::beginTurn()
{
    // The former token is replaced but not cancelled. A settled turn may go on applying its
    // actions, but mayTouch is false for it from here on.
    auto token = std::make_shared<TurnToken>();
    token->generation = ++m_lastGeneration;
    m_currentTurn = token;
    return token;
}

// A settled turn stays current until endTurn but no longer counts as busy, which is what lets
// submit accept the next message while after-turn work runs.
bool ChatService::isBusy() const
{
    return m_currentTurn && !m_currentTurn->settled;
}

// If cancelStreaming runs when the last generation is 4, m_cancelledThrough becomes 4: turns 3 and
// 4 are both cancelled, and turn 5 is not.
bool ChatService::isCancelled(const TurnToken& token) const
{
    return token.generation <= m_cancelledThrough;
}

// Also true when no turn is current. After cancelStreaming has dropped the token, the cancelled
// turn can still republish the stored messages; only a different current turn shuts it out.
bool ChatService::mayTouch(const std::shared_ptr<TurnToken>& token) const
{
    return !m_currentTurn || m_currentTurn == token;
}

// Does nothing for a turn that has been replaced, so a late finisher cannot release the token of
// the newer turn.
void ChatService::endTurn(const std::shared_ptr<TurnToken>& token)
{
    if (m_currentTurn == token)
        m_currentTurn.reset();
}

void ChatService::submit(const QString& text, bool withScreenshot, std::optional<FrontmostContext> frontmost)
{
    // The guard is synchronous: a second press while hooks are awaited must not start another turn.
    if (isBusy())
        return;
    // The stored flag starts as false, and sendTurn sets it once the message is in the history.
    // The request is remembered before the turn starts, so even a turn that fails at once can be
    // retried.
    m_lastRequest = LastRequest{text, withScreenshot, false, std::move(frontmost)};
    run(true);
}

// Without an earlier request, or while a turn is busy, the retry is silently ignored. The
// remembered text and screenshot choice are reused.
void ChatService::retryLast()
{
    if (!m_lastRequest || isBusy())
        return;
    // The retry is asked for from the chat panel: what is in front now decides its screenshot.
    m_lastRequest->frontmost.reset();
    // A message that never reached the history (no model, failed screenshot) is stored by the retry.
    run(!m_lastRequest->userMessageStored);
}

void ChatService::run(bool recordUserMessage)
{
    if (onActivityChange)
        onActivityChange(true, false);
    auto token = beginTurn();
    // The task is not awaited, so run returns while the turn goes on by itself. The request is
    // passed by value because a later submit overwrites m_lastRequest while this turn may still
    // need its own.
    runTurn(token, *m_lastRequest, recordUserMessage);
}

QCoro::Task<void> ChatService::runTurn(std::shared_ptr<TurnToken> token, LastRequest request, bool recordUserMessage)
{
    // Taken before the first co_await. The service can be gone whenever the coroutine resumes, so
    // members are used only after self has been tested.
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    bool succeeded = false;
    QList<DarorAction> actions;
    try {
        if (request.withScreenshot) {
            auto attempt = sendWithScreenshotTurn(token, request.text, recordUserMessage, request.frontmost);
            actions = co_await attempt;
        } else {
            auto attempt = sendTurn(token, request.text, std::nullopt, recordUserMessage);
            actions = co_await attempt;
        }
        // Means only that the attempt returned without throwing; an empty action list counts as
        // success too.
        succeeded = true;
    } catch (const CancellationError&) {
        // On a cancel, cancelStreaming has already released the token and reported the end of
        // activity, so this path does neither.
        co_return;
    } catch (const std::exception&) {
    }
    if (!self || isCancelled(*token))
        co_return;
    // The reply is in; the user may send the next message while the actions and the after-turn work run,
    // so a slow after-turn step never swallows what they type.
    token->settled = true;
    if (succeeded) {
        if (onActions) {
            auto applying = onActions(actions);
            // Actions are awaited before onTurnComplete starts, so the after-turn work sees their
            // results. Both run on a settled token and may overlap with the next turn.
            co_await applying;
        }
        if (!self)
            co_return;
        if (onTurnComplete) {
            auto completing = onTurnComplete();
            co_await completing;
        }
        if (!self)
            co_return;
    }
    // Reached after a failure as well, which skips both callbacks. The activity report below
    // depends on this order, since isBusy must no longer see this turn.
    endTurn(token);
    // A newer running turn owns the buddy's pose now, or a cancel already reported the end.
    if (onActivityChange && !isBusy() && !isCancelled(*token))
        onActivityChange(false, succeeded);
}

// Cancelling is cooperative: no coroutine is stopped here. The running turn finds its generation
// cancelled at its next check and leaves through CancellationError.
void ChatService::cancelStreaming()
{
    // Reaches a turn still applying its actions too, though a newer turn may have replaced it as current.
    m_cancelledThrough = m_lastGeneration;
    // With no current turn isBusy is false at once, so a new message is accepted before the
    // cancelled coroutine has noticed anything.
    m_currentTurn.reset();
    setStreaming(false);
    clearStreamingPreview();
    if (onActivityChange)
        onActivityChange(false, false);
}

QCoro::Task<QList<DarorAction>> ChatService::send(QString text, std::optional<QByteArray> image, bool recordUserMessage)
{
    // A busy service answers with an empty list, which the caller cannot tell from a turn without
    // actions. Unlike submit, this entry neither remembers the request for retryLast nor calls
    // onActions: the caller receives the actions and any exception itself.
    if (isBusy())
        co_return QList<DarorAction>{};
    auto turn = directTurn(beginTurn(), std::move(text), std::move(image), false, recordUserMessage);
    co_return co_await turn;
}

QCoro::Task<QList<DarorAction>> ChatService::sendWithScreenshot(QString text, bool recordUserMessage)
{
    if (isBusy())
        co_return QList<DarorAction>{};
    auto turn = directTurn(beginTurn(), std::move(text), std::nullopt, true, recordUserMessage);
    co_return co_await turn;
}

QCoro::Task<QList<DarorAction>> ChatService::directTurn(std::shared_ptr<TurnToken> token, QString text,
                                                        std::optional<QByteArray> image, bool withScreenshot,
                                                        bool recordUserMessage)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    // Both exits must give the token back, otherwise a throwing turn would leave isBusy true and
    // submit would refuse every later message. The lambda holds self and the token by value and
    // does nothing once the service is gone.
    auto release = [self, token] {
        if (self)
            self->endTurn(token);
    };
    try {
        // The two ways exclude each other: with a screenshot the image argument is unused, and the
        // missing frontmost context makes the capturer look at the current one.
        auto turn = withScreenshot ? sendWithScreenshotTurn(token, std::move(text), recordUserMessage, std::nullopt)
                                   : sendTurn(token, std::move(text), std::move(image), recordUserMessage);
        auto actions = co_await turn;
        release();
        co_return actions;
    } catch (...) {
        release();
        throw;
    }
}

QCoro::Task<QList<DarorAction>> ChatService::sendWithScreenshotTurn(std::shared_ptr<TurnToken> token, QString text,
                                                                    bool recordUserMessage,
                                                                    std::optional<FrontmostContext> frontmost)
{
    // The capture runs before sendTurn stores the user's message, so a failed capture leaves the
    // history unchanged and userMessageStored false.
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    if (!m_hooks.capturer) {
        setLastError(QStringLiteral("Screen capture is not available."));
        co_return QList<DarorAction>{};
    }
    // These three carry the failure out of the handlers, because C++ forbids co_await inside a
    // catch block and asking for screen permission has to be awaited.
    std::optional<QString> failure;
    bool permissionDenied = false;
    std::exception_ptr error;
    try {
        auto excludedTask = m_hooks.excludedBundleIDs();
        const QSet<QString> excluded = co_await excludedTask;
        if (!self || isCancelled(*token))
            throw CancellationError();
        // A context handed to submit fixes what is captured, even if another window has come to
        // the front since. Without one, as after retryLast, the capturer uses what is current now.
        auto capture = frontmost ? m_hooks.capturer->captureForContext(excluded, *frontmost)
                                 : m_hooks.capturer->captureForCurrentContext(excluded);
        const CapturedScreenshot shot = co_await capture;
        if (!self || isCancelled(*token))
            throw CancellationError();
        // Published before the model is asked, so the user sees what was captured while the reply
        // streams. finishTurn clears it again.
        setCaptureIndicator(shot.description);
        // Awaited inside the try block, so a failure of the turn itself passes through the same
        // handlers as a failed capture.
        auto withShot = sendTurn(token, std::move(text), shot.jpegData, recordUserMessage);
        co_return co_await withShot;
    } catch (const ScreenCaptureError& e) {
        error = std::current_exception();
        Log::daror(QStringLiteral("screenshot not taken: ") + e.description());
        if (e.kind() == ScreenCaptureError::Kind::permissionDenied)
            permissionDenied = true;
        else
            failure = e.description();
    } catch (const LLMError& e) {
        error = std::current_exception();
        failure = e.description();
    } catch (const std::exception& e) {
        error = std::current_exception();
        failure = QString::fromUtf8(e.what());
    }
    if (permissionDenied) {
        if (self && requestScreenPermission) {
            auto asking = requestScreenPermission();
            co_await asking;
        }
        failure = QStringLiteral(
            "Screen capture needs an X11 display, and this screen could not be read — run Quillmere in an X11 "
            "session or with XWayland, then press the button again.");
    }
    // self is tested again because the permission request may have suspended for a long time, and
    // mayTouch keeps the error off a newer turn.
    if (self && failure && mayTouch(token))
        setLastError(failure);
    // Each handler stores the exception and the try block otherwise returns, so error is set here.
    // Rethrowing lets runTurn report the turn as failed.
    std::rethrow_exception(error);
}

// --- the turn --------------------------------------------------------------------------------------------

struct ChatService::TurnState
{
    std::shared_ptr<TurnToken> token;
    // The transcript sent with each request. It grows with every round, and its first entry must
    // stay the system prompt, because the tool rounds rewrite that entry after a screenshot.
    QList<LLMMessage> messages;
    // The tool list from before any describe_tool call. The first request, prompt rounds and the
    // empty-reply nudge use it; native rounds and the claim nudge build a new list that includes
    // expanded.
    QList<LLMToolDefinition> firstTools;
    std::set<QString> expanded;
    // Counts native and prompt tool rounds together, while nudges do not count. Once it reaches
    // maxToolRounds, nextStep can only finish.
    int rounds = 0;
    bool claimNudgeSent = false;
    // Actions from native calls, gathered over all replies of the turn. Actions written in the
    // reply text join them only in finishTurn.
    QList<DarorAction> accumulated;
    // Set at most once per turn. Its presence makes runRetrieval refuse another capture and marks
    // the stored reply as having a screenshot.
    std::optional<CapturedScreenshot> toolScreenshot;

    // This and the following settings are read once in sendTurn, so all rounds of a turn work from
    // the same values even if the user changes something meanwhile.
    std::optional<QUuid> sessionID;
    MainModelConfig config;
    std::optional<SituationSnapshot> situation;
    std::map<QString, bool> confirmations;
    bool memoryOn = true;
    QString residentMemory;
    bool toolsAvailable = false;
    bool nativeTools = true;
    // Tells only of the image passed to sendTurn; a picture taken by the model is held in
    // toolScreenshot.
    bool hasImage = false;
};

QCoro::Task<QList<DarorAction>> ChatService::sendTurn(std::shared_ptr<TurnToken> token, QString text,
                                                      std::optional<QByteArray> image, bool recordUserMessage)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    auto presenceTask = m_hooks.mainProvider();
    // Fetched only to learn whether a model exists, before any message is stored or state is
    // reset. streamRouted asks the hook again for each request.
    const std::shared_ptr<LLMProvider> presence = co_await presenceTask;
    if (!self || isCancelled(*token))
        throw CancellationError();
    if (!presence) {
        setLastError(LLMError::notConfigured(mainModelMissingHint).description());
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    }

    const QString trimmed = Text::trimmed(text);
    // Blank text ends the turn quietly before streaming is switched on, so there is no error and
    // nothing to undo.
    if (trimmed.isEmpty())
        co_return QList<DarorAction>{};

    setLastError(std::nullopt);
    setStreaming(true);
    clearStreamingPreview();
    setLastToolCalls({});

    // Shared ownership keeps the state alive across all the coroutines of the turn, which read and
    // extend the same transcript.
    auto turn = std::make_shared<TurnState>();
    turn->token = token;
    turn->hasImage = image.has_value();
    try {
        auto sessionTask = m_hooks.sessionIDProvider();
        turn->sessionID = co_await sessionTask;
        // The same check follows each awaited hook below: the service may have stopped or the user
        // cancelled meanwhile, and neither members nor history may then be touched.
        if (!self || isCancelled(*token))
            throw CancellationError();

        const ChatMessage userMessage(Uuids::make(), ChatMessage::Role::user, trimmed, m_clock.now(), image.has_value(),
                                      turn->sessionID);
        QUuid currentID = userMessage.id;
        if (recordUserMessage) {
            m_history.append(userMessage);
            // Both the text and the token must match, so a turn started through send with other
            // text, or one replaced since, does not mark the remembered request as stored.
            if (m_lastRequest && m_lastRequest->text == text && m_currentTurn == token)
                m_lastRequest->userMessageStored = true;
            setMessages(m_history.messages());
        } else {
            // On a retry the message is already stored, so the newest user entry takes the place
            // of the one just built. With user A, reply B, user C in the history, the scan from
            // the back stops at C, and an image is attached there.
            const QList<ChatMessage>& stored = m_history.messages();
            for (auto it = stored.crbegin(); it != stored.crend(); ++it) {
                if (it->role == ChatMessage::Role::user) {
                    currentID = it->id;
                    break;
                }
            }
        }

        auto configTask = m_hooks.mainConfig();
        turn->config = co_await configTask;
        if (!self || isCancelled(*token))
            throw CancellationError();
        auto situationTask = m_hooks.situationProvider();
        turn->situation = co_await situationTask;
        if (!self || isCancelled(*token))
            throw CancellationError();
        auto confirmationsTask = m_hooks.actionConfirmations();
        turn->confirmations = co_await confirmationsTask;
        if (!self || isCancelled(*token))
            throw CancellationError();
        auto memoryTask = m_hooks.memoryEnabled();
        turn->memoryOn = co_await memoryTask;
        if (!self || isCancelled(*token))
            throw CancellationError();
        turn->residentMemory = turn->memoryOn ? m_memory.residentMemory(10000) : QString();
        turn->toolsAvailable = toolsAvailableNow();

        // Follows the same choice as streamRouted, vision only with both an image and a vision
        // provider, so the prompt describes native tools only if the lane of the first request
        // still accepts them.
        UsageLane promptLane = UsageLane::main;
        if (image) {
            auto visionTask = m_hooks.visionProvider();
            const auto vision = co_await visionTask;
            if (!self || isCancelled(*token))
                throw CancellationError();
            if (vision)
                promptLane = UsageLane::vision;
        }
        turn->nativeTools = !m_disabledNativeLanes.contains(promptLane);

        turn->messages.append(LLMMessage{LLMMessage::Role::system,
                                         systemPrompt(*turn, turn->hasImage, turn->toolsAvailable), std::nullopt,
                                         std::nullopt, std::nullopt});
        for (const ChatMessage& m : m_history.messages()) {
            // Stored system messages are left out because the request already opens with the
            // prompt built above.
            if (m.role == ChatMessage::Role::system)
                continue;
            LLMMessage out;
            out.role = m.role == ChatMessage::Role::user ? LLMMessage::Role::user : LLMMessage::Role::assistant;
            out.content = m.text;
            // Only the current message carries picture data. Earlier messages go out as text, even
            // if they were sent with a screenshot.
            if (m.id == currentID && image)
                out.imageJPEG = *image;
            turn->messages.append(out);
        }
        turn->firstTools = toolList(*turn);

        // Awaited inside the try block, so an error in any later round also reaches the handlers
        // below and streaming is switched off.
        auto conversation = converse(turn);
        co_return co_await conversation;
    } catch (const CancellationError&) {
        // A cancel sets no error text. The stored messages are published again because the preview
        // goes away while the user's message stays in the history.
        if (self && mayTouch(token)) {
            clearStreamingPreview();
            setMessages(m_history.messages());
            setStreaming(false);
        }
        throw CancellationError();
    } catch (const LLMError& e) {
        // If a newer turn has taken over, the error is only rethrown and not shown, so it cannot
        // end the newer turn's streaming state.
        if (self && mayTouch(token)) {
            setLastError(e.description());
            clearStreamingPreview();
            setMessages(m_history.messages());
            setStreaming(false);
        }
        throw;
    } catch (const std::exception& e) {
        if (self && mayTouch(token)) {
            setLastError(QString::fromUtf8(e.what()));
            clearStreamingPreview();
            setMessages(m_history.messages());
            setStreaming(false);
        }
        throw;
    }
}

QString ChatService::systemPrompt(const TurnState& turn, bool hasImage, bool toolsAvailable) const
{
    // Requires sendTurn to have filled the situation first, since the optional is dereferenced
    // without a test. Image and tool availability are arguments because the tool rounds build the
    // prompt anew with other values than those kept in the turn.
    const SituationSnapshot& s = *turn.situation;
    Prompts::MainAssistantInput input;
    input.memory = turn.residentMemory;
    input.situation = s.summary;
    input.mode = s.mode;
    input.hasImage = hasImage;
    input.referenceTOC = s.referenceTOC;
    input.chronologicalIndex = s.chronologicalIndex;
    input.sessionInfo = s.sessionInfo;
    input.unfinishedIntent = s.unfinishedIntent;
    input.toolsAvailable = toolsAvailable;
    input.nativeTools = turn.nativeTools;
    input.roles = s.roles;
    input.persona = s.persona;
    input.currentForm = s.currentForm;
    return Prompts::mainAssistant(input, m_clock.now());
}

// The result depends on turn.expanded, so a call made after describe_tool has loaded something
// differs from the saved firstTools.
QList<LLMToolDefinition> ChatService::toolList(const TurnState& turn) const
{
    return DarorTools::buildToolList(turn.toolsAvailable, m_hooks.capturer != nullptr,
                                     turn.situation->roles.contains(AssistantRole::accountabilityPartner),
                                     turn.memoryOn, turn.expanded);
}

bool ChatService::toolsAvailableNow() const
{
    // Asks the hook afresh on every call. The answer can change within a turn, unlike
    // turn.toolsAvailable, which keeps the one from the start.
    return m_hooks.toolExecutor() != nullptr || m_hooks.capturer != nullptr;
}

// Publishes the tools of this round in place of those of the round before, while the total keeps
// growing. With one successful and one failed result, the second name is shown with " (failed)"
// and the total rises by 2, because failures count too.
void ChatService::noteRound(const RetrievalOutcome& outcome, const QString& logPrefix)
{
    QStringList shown;
    QStringList names;
    for (const MemoryToolResult& r : outcome.results) {
        names.append(r.name);
        shown.append(r.ok ? r.name : r.name + QStringLiteral(" (failed)"));
    }
    setLastToolCalls(shown);
    m_totalToolCalls += int(outcome.results.size());
    Q_EMIT totalToolCallsChanged();
    Log::daror(logPrefix + names.join(QStringLiteral(", ")));
}

// Each reply either leads to one more request (a tool round or a nudge) or finishes the turn.
QCoro::Task<QList<DarorAction>> ChatService::converse(std::shared_ptr<TurnState> turn)
{
    auto firstRequest = streamRouted(turn, turn->firstTools);
    Reply reply = co_await firstRequest;
    for (;;) {
        // Has to run before nextStep, which reads accumulated to judge whether a claimed action
        // was really called. The native round only acknowledges action calls; their effect is kept
        // here.
        turn->accumulated.append(loggedActions(reply.toolCalls));
        switch (nextStep(*turn, reply)) {
        case NextStep::nativeToolRound: {
            auto round = nativeToolRound(turn, reply);
            reply = co_await round;
            break;
        }
        case NextStep::promptToolRound: {
            auto round = promptToolRound(turn, reply);
            reply = co_await round;
            break;
        }
        case NextStep::claimedActionNudge: {
            auto nudge = claimedActionNudge(turn, reply);
            reply = co_await nudge;
            break;
        }
        case NextStep::finish: {
            auto finishing = finishReply(turn, reply);
            co_return co_await finishing;
        }
        }
    }
}

// The order of the tests sets their precedence: the round limit, then native calls, then a tool
// block written in the text, and last a claim without a call.
ChatService::NextStep ChatService::nextStep(const TurnState& turn, const Reply& reply) const
{
    // After the last round neither tool calls nor the claimed-action check are looked at.
    if (turn.rounds >= maxToolRounds)
        return NextStep::finish;
    if (!reply.toolCalls.isEmpty()) {
        const bool wantsRetrieval =
            std::any_of(reply.toolCalls.begin(), reply.toolCalls.end(),
                        [](const LLMToolCall& call) { return !DarorTools::isActionTool(call.name); });
        // If nothing can serve the lookups the turn ends here, also when action calls came with
        // them; those are already in accumulated and are not lost.
        if (wantsRetrieval && !toolsAvailableNow())
            return NextStep::finish;
        // Also when every call is an action call: the round then only acknowledges them.
        return NextStep::nativeToolRound;
    }
    const auto block = ActionParser::parseToolCalls(reply.text);
    if (block && !block->calls.isEmpty() && toolsAvailableNow())
        return NextStep::promptToolRound;
    if (!turn.claimNudgeSent) {
        const auto parsed = ActionParser::parse(reply.text);
        if (parsed.actions.isEmpty() && turn.accumulated.isEmpty() && !parsed.displayText.isEmpty() &&
            claimsActionWithoutCalling(parsed.displayText))
            return NextStep::claimedActionNudge;
    }
    return NextStep::finish;
}

QCoro::Task<ChatService::Reply> ChatService::nativeToolRound(std::shared_ptr<TurnState> turn, Reply reply)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    static const QString screenshotNote = QStringLiteral(
        "The captured screenshot is attached. Answer from what you actually see — never state a guess as fact.");

    turn->rounds += 1;
    // Action calls are held back from retrieval, since they are not executed during the round and
    // get an acknowledgement below instead.
    QList<MemoryToolCall> calls;
    for (const LLMToolCall& call : reply.toolCalls)
        if (!DarorTools::isActionTool(call.name))
            calls.append(MemoryToolCall{call.name, call.arguments});
    RetrievalOutcome outcome;
    if (!calls.isEmpty()) {
        auto round = runRetrieval(turn, calls);
        outcome = co_await round;
    }
    if (!self || isCancelled(*turn->token))
        throw CancellationError();
    // Merged before the follow-up request builds its tool list, so a tool just loaded can be
    // called in the very next step.
    for (const QString& name : outcome.expanded)
        turn->expanded.insert(name);
    if (!calls.isEmpty())
        noteRound(outcome, QStringLiteral("tools (native): "));

    // The model's own message with its calls must come before their answers, because each answer
    // refers back to a call through toolCallID.
    LLMMessage assistant;
    assistant.role = LLMMessage::Role::assistant;
    assistant.content = reply.text;
    assistant.toolCalls = reply.toolCalls;
    turn->messages.append(assistant);
    // One answer per call in the model's order; retrieval results are matched to retrieval calls by position.
    qsizetype nextResult = 0;
    // For a retrieval call, an action call and another retrieval call, the answers are results[0],
    // an acknowledgement and results[1]. nextResult moves only on retrieval calls, which keeps the
    // positions in step.
    for (const LLMToolCall& call : reply.toolCalls) {
        LLMMessage toolMessage;
        toolMessage.role = LLMMessage::Role::tool;
        toolMessage.toolCallID = call.id;
        if (DarorTools::isActionTool(call.name))
            toolMessage.content = actionAcknowledgement(call, turn->confirmations);
        else if (nextResult < outcome.results.size())
            toolMessage.content = outcome.results.at(nextResult++).text;
        turn->messages.append(toolMessage);
    }
    // freshScreenshot is true only for the round that took the picture, so later rounds do not
    // attach it twice. The picture follows in a user message of its own, which leaves the tool
    // answers directly behind the calls.
    if (outcome.freshScreenshot && turn->toolScreenshot) {
        turn->messages.first().content = systemPrompt(*turn, true, false);
        LLMMessage shot;
        shot.role = LLMMessage::Role::user;
        shot.content = screenshotNote;
        shot.imageJPEG = turn->toolScreenshot->jpegData;
        turn->messages.append(shot);
    }
    // With a picture now in the transcript, streamRouted sends this and all later requests of the
    // turn to the vision model if there is one.
    auto followUp = streamRouted(turn, toolList(*turn));
    co_return co_await followUp;
}

QCoro::Task<ChatService::Reply> ChatService::promptToolRound(std::shared_ptr<TurnState> turn, Reply reply)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    // nextStep chose this round because parsing the same text gave a block with calls, and block
    // is dereferenced on that ground.
    const auto block = ActionParser::parseToolCalls(reply.text);
    auto round = runRetrieval(turn, block->calls);
    const RetrievalOutcome outcome = co_await round;
    if (!self || isCancelled(*turn->token))
        throw CancellationError();
    // Tools loaded by describe_tool here do not join the native tool list.
    noteRound(outcome, QStringLiteral("tools: "));
    if (outcome.freshScreenshot)
        turn->messages.first().content = systemPrompt(*turn, true, false);

    LLMMessage assistant;
    assistant.role = LLMMessage::Role::assistant;
    // A reply made up only of a tool block has no visible text, so a short note stands in and the
    // assistant message is not empty.
    assistant.content =
        block->displayText.isEmpty() ? QStringLiteral("(gathering context before answering)") : block->displayText;
    turn->messages.append(assistant);

    // Calls written in text have no IDs to answer to, so all results are joined into one user
    // message, each under a heading with its tool name.
    QStringList entries;
    for (const MemoryToolResult& r : outcome.results)
        entries.append(QStringLiteral("### ") + r.name + QLatin1Char('\n') + r.text);
    QString results = QStringLiteral("Tool results (local, deterministic):\n") + entries.join(QStringLiteral("\n\n")) +
                      QStringLiteral("\n\nNow answer the user's question using these results plus what you already "
                                     "know.");
    // Raised before the comparison, so the round that uses up the limit is the one that carries
    // the warning. After it nextStep ignores further requests and finishes.
    turn->rounds += 1;
    if (turn->rounds == maxToolRounds)
        results +=
            QStringLiteral(" That was your last lookup — answer now with what you have; do not request more tools.");
    LLMMessage user;
    user.role = LLMMessage::Role::user;
    user.content = results;
    if (outcome.freshScreenshot && turn->toolScreenshot)
        user.imageJPEG = turn->toolScreenshot->jpegData;
    turn->messages.append(user);
    auto followUp = streamRouted(turn, turn->firstTools);
    co_return co_await followUp;
}

QCoro::Task<ChatService::Reply> ChatService::claimedActionNudge(std::shared_ptr<TurnState> turn, Reply reply)
{
    static const QString nudge = QStringLiteral(
        "App note: your last reply told the user you proposed or queued a change, but no action function call (or "
        "action block) came through — words alone register nothing, and the user is now waiting for a confirmation "
        "that will never appear. If you meant to make that change, make the actual call now (set_mascot, "
        "set_persona, update_settings, propose_reminder, propose_calendar_event, propose_rule, or forget_memory). "
        "If you were only referring to something already done earlier, say that plainly instead.");
    Log::daror(QStringLiteral("reply claimed an app action with no call; nudging once (reply length: %1)")
                   .arg(Text::graphemeCount(reply.text)));
    // The rejected reply and the nudge go only into the turn's transcript and not into m_history,
    // so neither appears in the stored chat or in later turns.
    turn->messages.append(
        LLMMessage{LLMMessage::Role::assistant, reply.text, std::nullopt, std::nullopt, std::nullopt});
    turn->messages.append(LLMMessage{LLMMessage::Role::user, nudge, std::nullopt, std::nullopt, std::nullopt});
    // Set before the request, so a second claim in the answer is accepted and the turn cannot keep
    // nudging itself.
    turn->claimNudgeSent = true;
    auto followUp = streamRouted(turn, toolList(*turn));
    co_return co_await followUp;
}

// An empty answer with nothing to act on is nudged once; the answer to that nudge is final.
QCoro::Task<QList<DarorAction>> ChatService::finishReply(std::shared_ptr<TurnState> turn, Reply reply)
{
    static const QString nudge = QStringLiteral(
        "Your last reply came through empty or as only a control block. Answer the user directly now in plain "
        "prose — no fences, no JSON, no tool requests.");
    const auto parsed = ActionParser::parse(reply.text);
    // Any one of visible text, an action in the text or an earlier native action is enough to
    // finish without asking again.
    if (!parsed.displayText.isEmpty() || !parsed.actions.isEmpty() || !turn->accumulated.isEmpty())
        co_return finishTurn(*turn, reply.text);

    Log::daror(
        QStringLiteral("empty/control-only reply; nudging (reply length: %1)").arg(Text::graphemeCount(reply.text)));
    // A blank reply is replaced by a placeholder so the model can see what the nudge refers to; a
    // control-only reply is shown to it unchanged.
    const QString raw = Text::trimmed(reply.text).isEmpty() ? QStringLiteral("(empty reply)") : reply.text;
    turn->messages.append(LLMMessage{LLMMessage::Role::assistant, raw, std::nullopt, std::nullopt, std::nullopt});
    turn->messages.append(LLMMessage{LLMMessage::Role::user, nudge, std::nullopt, std::nullopt, std::nullopt});
    auto followUp = streamRouted(turn, turn->firstTools);
    const Reply last = co_await followUp;
    // This reply does not pass through the converse loop again, so its action calls have to be
    // collected here. Lookups it asks for are not run.
    turn->accumulated.append(loggedActions(last.toolCalls));
    co_return finishTurn(*turn, last.text);
}

QList<DarorAction> ChatService::finishTurn(TurnState& turn, const QString& replyText)
{
    const auto parsed = ActionParser::parse(replyText);
    QList<DarorAction> actions = parsed.actions;
    // Actions from the text go first, and dedupedActions keeps the first of equal ones, so the
    // version in the text wins over a native call.
    actions.append(turn.accumulated);
    actions = dedupedActions(actions);
    const QString text = parsed.displayText.isEmpty()
                             ? QStringLiteral("I got tangled up in my own tools there — mind asking that again?")
                             : parsed.displayText;
    // The screenshot flag on the reply stands for a capture made by the model. An image sent along
    // by the user is flagged on the user's message instead.
    m_history.append(ChatMessage(Uuids::make(), ChatMessage::Role::assistant, text, m_clock.now(),
                                 turn.toolScreenshot.has_value(), turn.sessionID));
    if (mayTouch(turn.token)) {
        // Cleared before the new list is published, so a view does not show the reply both as a
        // preview and as a message.
        clearStreamingPreview();
        setCaptureIndicator(std::nullopt);
        setMessages(m_history.messages());
        setStreaming(false);
    }
    return actions;
}

QCoro::Task<ChatService::Reply> ChatService::streamRouted(std::shared_ptr<TurnState> turn,
                                                          QList<LLMToolDefinition> tools)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    bool hasImage = false;
    // Looks through the whole transcript and not just the last message: one picture anywhere keeps
    // the request on the image route, as the history is sent in full each time.
    for (const LLMMessage& m : turn->messages)
        hasImage = hasImage || m.imageJPEG.has_value();
    std::shared_ptr<LLMProvider> provider;
    UsageLane lane = UsageLane::main;
    if (hasImage) {
        auto visionTask = m_hooks.visionProvider();
        auto vision = co_await visionTask;
        if (!self)
            throw CancellationError();
        auto mainTask = m_hooks.mainProvider();
        auto main = co_await mainTask;
        if (!self)
            throw CancellationError();
        provider = vision ? vision : main;
        lane = vision ? UsageLane::vision : UsageLane::main;
    } else {
        auto mainTask = m_hooks.mainProvider();
        provider = co_await mainTask;
        if (!self)
            throw CancellationError();
    }
    // Can still happen after the check in sendTurn, because the hooks are asked again for every
    // request and the model may have been removed between rounds.
    if (!provider)
        throw LLMError::notConfigured(QStringLiteral("main model not configured"));
    if (lane == UsageLane::vision)
        Log::daror(QStringLiteral("routing image request to the vision model"));

    const bool withTools = !m_disabledNativeLanes.contains(lane);
    std::optional<int> rejectedStatus;
    try {
        // The messages are handed over as a copy, which leaves the transcript whole for the retry
        // below.
        auto first = stream(turn, provider, turn->messages, lane, withTools ? std::optional(tools) : std::nullopt);
        co_return co_await first;
    } catch (const LLMError& e) {
        // Only status 400 or 422 on a request that carried tools is read as a rejection of the
        // tools. Without tools the retry would send the same request again, so the error goes on
        // to the caller.
        if (!(e.kind() == LLMError::Kind::http && (e.statusCode() == 400 || e.statusCode() == 422) && withTools))
            throw;
        // Kept outside the handler because the retry has to be awaited, which a catch block does
        // not permit.
        rejectedStatus = e.statusCode();
    }
    if (!self)
        throw CancellationError();
    // Holds beyond this turn: the next sendTurn finds the lane here and writes its system prompt
    // for tool requests made in text.
    m_disabledNativeLanes.insert(lane);
    Log::daror(QStringLiteral("native tools rejected on the %1 lane (HTTP %2); falling back to prompt-based tools")
                   .arg(lane == UsageLane::main ? QStringLiteral("main") : QStringLiteral("vision"))
                   .arg(*rejectedStatus));
    auto retry = stream(turn, provider, turn->messages, lane, std::nullopt);
    co_return co_await retry;
}

QCoro::Task<ChatService::Reply> ChatService::stream(std::shared_ptr<TurnState> turn,
                                                    std::shared_ptr<LLMProvider> provider, QList<LLMMessage> messages,
                                                    UsageLane lane, std::optional<QList<LLMToolDefinition>> tools)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    // The test is on the optional and not on the list inside it, so an empty tool list also gets
    // the lower temperature.
    const double temperature = tools ? 0.4 : 0.7;
    Reply reply;
    std::optional<std::pair<qint64, qint64>> usage;
    // reply.text is read from the preview at the end, so text left from the previous round would
    // otherwise become part of this reply.
    if (mayTouch(turn->token))
        clearStreamingPreview();
    try {
        auto generator = provider->streamChat(std::move(messages), turn->config.maxOutputTokens, temperature,
                                              LLMResponseFormat::text(), std::move(tools));
        auto it = co_await generator.begin();
        while (it != generator.end()) {
            // Checked before each event is used, because after a cancel the preview may already
            // belong to a newer turn and must not receive this turn's tokens.
            if (!self || isCancelled(*turn->token))
                throw CancellationError();
            const LLMStreamEvent& event = *it;
            switch (event.kind()) {
            case LLMStreamEvent::Kind::token:
                if (m_preview.append(event.text()))
                    Q_EMIT streamingPreviewChanged();
                break;
            case LLMStreamEvent::Kind::toolCalls:
                // Assigned and not appended, so if several such events arrive the last list
                // counts. The usage event works the same way.
                reply.toolCalls = event.calls();
                break;
            case LLMStreamEvent::Kind::usage:
                usage = {event.promptTokens(), event.completionTokens()};
                break;
            case LLMStreamEvent::Kind::finished:
                break;
            }
            co_await ++it;
        }
    } catch (const std::exception&) {
        // A stream that breaks off after the user cancelled is the cancellation, not a failure to show.
        if (!self || isCancelled(*turn->token))
            throw CancellationError();
        throw;
    }
    if (!self || isCancelled(*turn->token))
        throw CancellationError();
    reply.text = m_preview.text();
    // Counted only after the stream has run to its end; a broken or cancelled request adds
    // nothing. The counter itself is optional.
    if (usage && m_usage) {
        if (lane == UsageLane::main)
            m_usage->addMainUsage(usage->first, usage->second);
        else
            m_usage->addVisionUsage(usage->first, usage->second);
    }
    co_return reply;
}

// --- tool rounds -----------------------------------------------------------------------------------------

QCoro::Task<ChatService::RetrievalOutcome> ChatService::runRetrieval(std::shared_ptr<TurnState> turn,
                                                                     QList<MemoryToolCall> calls)
{
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    static const QString describeTool = QStringLiteral("describe_tool");
    static const QString screenCapture = QStringLiteral("screen_capture");
    // One slot per call lets three passes fill them in a different order: memory tools in one
    // batch, then describe_tool, then screen_capture. Callers still get the results in call order,
    // which nativeToolRound relies on for its matching.
    QList<std::optional<MemoryToolResult>> slots(calls.size());
    RetrievalOutcome outcome;

    QList<MemoryToolCall> executorCalls;
    // Maps batch positions back to calls. If call 0 is describe_tool and calls 1 and 2 go to the
    // executor, the indices are 1 and 2, and result 0 lands in slot 1.
    QList<qsizetype> executorIndices;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].name != describeTool && calls[i].name != screenCapture) {
            executorCalls.append(calls[i]);
            executorIndices.append(i);
        }
    }
    if (!executorCalls.isEmpty()) {
        MemoryToolExecutor* executor = m_hooks.toolExecutor();
        if (executor) {
            auto execution = executor->executeAll(executorCalls);
            const QList<MemoryToolResult> results = co_await execution;
            // The outcome is returned without results here. Both callers test self right
            // afterwards and throw CancellationError before using it.
            if (!self)
                co_return outcome;
            // The second bound covers an executor that returns fewer results than calls; slots
            // left empty become "not executed" below.
            for (qsizetype k = 0; k < executorIndices.size() && k < results.size(); ++k)
                slots[executorIndices[k]] = results[k];
        } else {
            for (qsizetype i : executorIndices)
                slots[i] = MemoryToolResult{calls[i].name, false, QStringLiteral("error: memory tools unavailable")};
        }
    }

    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].name != describeTool)
            continue;
        const auto it = calls[i].args.find(QStringLiteral("name"));
        // A missing name and one that is not a string are treated alike: no lookup is made, and
        // the model receives an error result it can react to.
        const bool hasName = it != calls[i].args.end() && it->second.isString();
        const QString name = hasName ? it->second.stringValue() : QStringLiteral("(missing name)");
        const auto tool = hasName ? DarorTools::deferredTool(name) : std::nullopt;
        if (tool) {
            slots[i] = MemoryToolResult{describeTool, true,
                                        name +
                                            QStringLiteral(" is now available — call it in your next step. It "
                                                           "does: ") +
                                            tool->description};
            outcome.expanded.append(name);
        } else {
            slots[i] = MemoryToolResult{describeTool, false,
                                        QStringLiteral("error: no loadable tool named ") + name +
                                            QStringLiteral(" — use a name from the deferred-tools list in the "
                                                           "system prompt")};
        }
    }

    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].name != screenCapture)
            continue;
        // Also applies within one reply: of two capture calls the first fills toolScreenshot and
        // the second is refused. A failed capture does not use up the attempt.
        if (turn->toolScreenshot) {
            slots[i] = MemoryToolResult{screenCapture, false,
                                        QStringLiteral("refused: at most one screen capture per request")};
            continue;
        }
        auto capturing = runScreenCapture(turn->token);
        auto [result, shot] = co_await capturing;
        if (!self)
            co_return outcome;
        slots[i] = result;
        if (shot) {
            turn->toolScreenshot = shot;
            outcome.freshScreenshot = true;
        }
    }

    // Exactly one result per call, whatever happened above, so positions in results match
    // positions in calls.
    for (qsizetype i = 0; i < calls.size(); ++i)
        outcome.results.append(
            slots[i] ? *slots[i] : MemoryToolResult{calls[i].name, false, QStringLiteral("error: not executed")});
    co_return outcome;
}

QCoro::Task<std::pair<MemoryToolResult, std::optional<CapturedScreenshot>>>
ChatService::runScreenCapture(std::shared_ptr<TurnToken> token)
{
    // Standard exceptions become a failed tool result, so the model learns of the problem and the
    // turn goes on. sendWithScreenshotTurn, where the user asked for the picture, fails the turn
    // instead.
    const Lifetime::Ref<ChatService> self = m_lifetime.ref(this);
    static const QString name = QStringLiteral("screen_capture");
    using Outcome = std::pair<MemoryToolResult, std::optional<CapturedScreenshot>>;
    if (!m_hooks.capturer)
        co_return Outcome{MemoryToolResult{name, false, QStringLiteral("error: screen capture is not available")},
                          std::nullopt};
    // Kept in the coroutine frame because it is used after the first co_await, when m_hooks may
    // have been replaced or be gone.
    auto capturer = m_hooks.capturer;
    QString failure;
    bool permissionDenied = false;
    try {
        auto excludedTask = m_hooks.excludedBundleIDs();
        const QSet<QString> excluded = co_await excludedTask;
        auto capture = capturer->captureForCurrentContext(excluded);
        const CapturedScreenshot shot = co_await capture;
        // A round of a cancelled turn still finishes; it must not label a newer turn's screenshot.
        if (self && mayTouch(token))
            setCaptureIndicator(shot.description);
        co_return Outcome{MemoryToolResult{name, true,
                                           QStringLiteral("captured: ") + shot.description +
                                               QStringLiteral(" — the image is attached to this message")},
                          shot};
    } catch (const ScreenCaptureError& e) {
        permissionDenied = e.kind() == ScreenCaptureError::Kind::permissionDenied;
        failure = e.description();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Asked for outside the handler, since it must be awaited. The model gets the failure text
    // whatever the user decides, and no second capture is tried here.
    if (permissionDenied && self && requestScreenPermission) {
        auto asking = requestScreenPermission();
        co_await asking;
    }
    co_return Outcome{MemoryToolResult{name, false, QStringLiteral("error: ") + failure}, std::nullopt};
}

// --- pure helpers ----------------------------------------------------------------------------------------

const QStringList& ChatService::actionClaimMarkers()
{
    // Markers must be in lower case, because the reply is lowered before the comparison and a
    // capital letter here would never match.
    static const QStringList markers{
        QStringLiteral("proposed"),
        QStringLiteral("confirm it in the app"),
        QStringLiteral("confirm in the banner"),
        QStringLiteral("confirm it in settings"),
        QStringLiteral("queued for your confirmation"),
        QStringLiteral("waiting for your confirmation"),
        QStringLiteral("pending your confirmation"),
        QStringLiteral("i've queued"),
        QStringLiteral("it's queued"),
    };
    return markers;
}

bool ChatService::claimsActionWithoutCalling(const QString& text)
{
    // A plain substring test, so "you proposed this yesterday" matches as well. Such a false hit
    // costs one extra request, and the nudge text leaves the model free to say that nothing new
    // was meant.
    const QString lower = text.toLower();
    for (const QString& marker : actionClaimMarkers())
        if (lower.contains(marker))
            return true;
    return false;
}

QList<DarorAction> ChatService::loggedActions(const QList<LLMToolCall>& calls)
{
    QList<DarorAction> out;
    for (const LLMToolCall& call : calls) {
        if (!DarorTools::isActionTool(call.name))
            continue;
        const QList<DarorAction> actions = ActionParser::actionsFromToolCall(call);
        // A call whose arguments give no action leaves only this log entry. The model hears of it
        // through actionAcknowledgement, which parses the same call and answers with an error.
        if (actions.isEmpty())
            Log::daror(QStringLiteral("dropped action call ") + call.name + QStringLiteral(" with args: ") +
                       call.argumentsJSON);
        out.append(actions);
    }
    return out;
}

QString ChatService::actionAcknowledgement(const LLMToolCall& call, const std::map<QString, bool>& confirmations)
{
    const QList<DarorAction> actions = ActionParser::actionsFromToolCall(call);
    if (actions.isEmpty())
        return QStringLiteral("error: missing or invalid arguments — nothing was registered");
    // One call can yield several actions, and the strictest decides: a reminder that needs no
    // confirmation together with a forgetMemory is reported as pending.
    bool needsConfirmation = false;
    bool proposalSeen = false;
    for (const DarorAction& action : actions) {
        switch (action.kind()) {
        // These two wait for the user whatever the confirmations map says; no stored choice can
        // approve them.
        case DarorAction::Case::proposeRule:
        case DarorAction::Case::forgetMemory:
            proposalSeen = true;
            needsConfirmation = true;
            break;
        case DarorAction::Case::proposeCalendarEvent:
        case DarorAction::Case::proposeReminder:
            proposalSeen = true;
            // Calendar events and reminders follow the user's stored choice for the class of the
            // proposal.
            if (ActionAutonomy::requiresConfirmation(RuleProposal::actionClass(action.proposal()->kind), confirmations))
                needsConfirmation = true;
            break;
        case DarorAction::Case::updateSettings: {
            proposalSeen = true;
            const auto& change = action.proposal()->settingsChange;
            // Keys listed in alwaysConfirmKeys need confirmation even if settings changes are
            // otherwise allowed. Without a settingsChange only the general choice counts.
            if ((change && SettingsWriteLogic::alwaysConfirmKeys().contains(change->key)) ||
                ActionAutonomy::requiresConfirmation(QStringLiteral("settings_change"), confirmations))
                needsConfirmation = true;
            break;
        }
        // Neither is a proposal, so both flags stay as they are; a call with nothing else is
        // answered as "noted".
        case DarorAction::Case::setTemporaryMode:
        case DarorAction::Case::addContext:
            break;
        }
    }
    if (needsConfirmation)
        return QStringLiteral("registered as a pending proposal — it awaits the user's confirmation in the app; do "
                              "not claim it is active or done");
    if (!proposalSeen)
        return QStringLiteral("noted — applied when this turn completes");
    // Left for calls with at least one proposal, none of which needs confirmation.
    return QStringLiteral("auto-approved — the user chose \"Allow always\" for this kind of change, so no banner "
                          "appears: it applies when this turn completes and the app posts the outcome in chat. You "
                          "may say it is done; do NOT ask the user to confirm anything");
}

QList<DarorAction> ChatService::dedupedActions(const QList<DarorAction>& actions)
{
    // Proposals are compared by ID alone, modes and contexts by their contents. The first of equal
    // actions stays and the order is kept.
    QSet<QString> proposalIDs;
    QSet<QString> otherKeys;
    QList<DarorAction> out;
    for (const DarorAction& action : actions) {
        if (const RuleProposal* p = action.proposal()) {
            if (proposalIDs.contains(p->proposalId))
                continue;
            proposalIDs.insert(p->proposalId);
        } else if (const auto* mode = action.temporaryMode()) {
            // The duration is part of the key: the same mode for 30 minutes twice becomes one
            // action, while 30 and 45 minutes both stay. Contexts are likewise equal only if all
            // four fields agree.
            const QString key = QStringLiteral("mode:") + Json::enumName(mode->mode) + QLatin1Char(':') +
                                QString::number(mode->minutes);
            if (otherKeys.contains(key))
                continue;
            otherKeys.insert(key);
        } else if (const auto* ctx = action.context()) {
            const QString key = QStringLiteral("ctx:") + ctx->text + QLatin1Char(':') + QString::number(ctx->minutes) +
                                QLatin1Char(':') + ctx->relatedApplication.value_or(QString()) + QLatin1Char(':') +
                                (ctx->suppressInterventions ? QStringLiteral("true") : QStringLiteral("false"));
            if (otherKeys.contains(key))
                continue;
            otherKeys.insert(key);
        }
        out.append(action);
    }
    return out;
}
