/*
 * Turns a finished chat exchange into at most one meme. reactToExchange passes the cheap gates
 * first (enabled, role, repeated reply, cooldown), then gets the provider, refreshes the library
 * and asks the model. parseReaction reduces the answer to an emotion and a confidence, and the
 * library picks a meme that carries that emotion. Each co_await can let stop, configure or another
 * request run, so the lifetime watch is tested again after it.
 */
#include "memes/MemeClassifierService.h"

#include <QJsonObject>

#include <algorithm>
#include <exception>

#include "llm/LLMMessage.h"
#include "llm/LLMReplies.h"
#include "llm/UsageCounter.h"
#include "memes/MemeClassifierSchemas.h"
#include "memes/MemeLibrary.h"
#include "prompts/Prompts.h"
#include "util/Log.h"
#include "util/Text.h"

namespace {

// The length is measured in graphemes: a text of exactly 1200 passes unchanged, one of 1201
// becomes its first 1200 plus the ellipsis.
QString clipped(const QString& text)
{
    if (Text::graphemeCount(text) <= MemeClassifierService::maxMessageCharacters)
        return text;
    return Text::prefix(text, MemeClassifierService::maxMessageCharacters) + QStringLiteral("…");
}

} // namespace

// Until configure is called the service is idle: the default enabled hook answers false, so
// reactToExchange returns before it asks for the default provider, which is null.
MemeClassifierService::MemeClassifierService(std::shared_ptr<MemeLibrary> library, double cooldown,
                                             double minConfidence)
    : m_library(std::move(library)), m_cooldown(cooldown), m_minConfidence(minConfidence),
      m_providerProvider(
          []() -> QCoro::Task<std::shared_ptr<LLMProvider>> { co_return std::shared_ptr<LLMProvider>(); }),
      m_configProvider([]() -> QCoro::Task<LibrarianModelConfig> {
          co_return LibrarianModelConfig{QStringLiteral("https://api.deepinfra.com/v1/openai"),
                                         QStringLiteral("deepseek-ai/DeepSeek-V4-Flash"), 0.2, 1200};
      }),
      m_isEnabledProvider([]() -> QCoro::Task<bool> { co_return false; }), m_onReaction([](const MemeReaction&) {})
{
}

void MemeClassifierService::stop()
{
    // Running requests hold watches on this lifetime, so ending it makes their next `alive` test
    // fail.
    m_lifetime.end();
}

void MemeClassifierService::configure(ProviderProvider providerProvider, ConfigProvider configProvider,
                                      EnabledProvider isEnabled, UsageCounter* usage, ReactionHandler onReaction)
{
    m_providerProvider = std::move(providerProvider);
    m_configProvider = std::move(configProvider);
    m_isEnabledProvider = std::move(isEnabled);
    // Held as a plain pointer and tested for null before use, so the counter must outlive the
    // service's use of it.
    m_usage = usage;
    m_onReaction = std::move(onReaction);
}

QCoro::Task<std::optional<MemeReaction>> MemeClassifierService::reactToExchange(ChatMessage user, ChatMessage assistant,
                                                                                QDateTime now)
{
    // Hooks are copied before each call: configure may replace them while a request waits.
    const Lifetime::Watch alive = m_lifetime.watch();
    if (!alive)
        co_return std::nullopt;
    const EnabledProvider isEnabled = m_isEnabledProvider;
    auto enabledTask = isEnabled();
    const bool enabled = co_await enabledTask;
    if (!alive || !enabled)
        co_return std::nullopt;

    // From the role check to the cooldown nothing waits, so two requests never both take up one reply.
    if (assistant.role != ChatMessage::Role::assistant)
        co_return std::nullopt;
    if (m_lastClassifiedAssistantID == assistant.id)
        co_return std::nullopt;
    // Recorded before the cooldown is tested, so a reply that arrives during the cooldown is used
    // up: a second call for it returns nothing even after the cooldown has passed.
    m_lastClassifiedAssistantID = assistant.id;
    // With a cooldown of 4.5, a meme shown 4000 ms ago gives 4.0 and blocks, while 4500 ms lets
    // the request through.
    if (m_lastShownAt && double(m_lastShownAt->msecsTo(now)) / 1000.0 < m_cooldown)
        co_return std::nullopt;

    const ProviderProvider providerProvider = m_providerProvider;
    auto providerTask = providerProvider();
    const std::shared_ptr<LLMProvider> provider = co_await providerTask;
    if (!alive || !provider)
        co_return std::nullopt;

    const std::shared_ptr<MemeLibrary> library = m_library;
    auto reloading = library->reloadIfChanged();
    co_await reloading;
    if (!alive || library->isEmpty())
        co_return std::nullopt;

    const ConfigProvider configProvider = m_configProvider;
    auto configTask = configProvider();
    const LibrarianModelConfig config = co_await configTask;
    if (!alive)
        co_return std::nullopt;

    const QString prompt = Prompts::memeReaction(clipped(user.text), clipped(assistant.text));
    LLMCompletion completion;
    std::optional<QString> failure;
    try {
        const QList<LLMMessage> messages{
            LLMMessage{LLMMessage::Role::user, prompt, std::nullopt, std::nullopt, std::nullopt}};
        // The last argument holds its own copy of the watch, so it can be asked about the stop
        // without reaching into the service.
        auto completing = LLMReplies::completeWithSchema(
            provider, messages, maxOutputTokens, config.temperature, QStringLiteral("meme_reaction"),
            MemeClassifierSchemas::reaction(), QStringLiteral("meme mode"), [alive] { return bool(alive); });
        completion = co_await completing;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Stopped while the model worked: no reaction, and the stop's own failure is no error.
    if (!alive)
        co_return std::nullopt;
    if (failure) {
        m_lastError = failure;
        Log::daror(QStringLiteral("meme classification failed: ") + *failure);
        co_return std::nullopt;
    }

    // Tokens are counted before the answer is judged, so an unusable answer or a "none" is counted
    // too.
    if (m_usage)
        m_usage->addLibrarianUsage(completion.promptTokens, completion.completionTokens);

    const auto parsed = parseReaction(completion.text);
    // An answer without a usable emotion is still a successful call and clears the last error. A
    // confidence equal to the minimum passes: with 0.55, 0.55 goes on and 0.54 stops.
    if (!parsed || parsed->second < m_minConfidence) {
        m_lastError.reset();
        co_return std::nullopt;
    }

    const std::optional<Meme> meme = library->pick(parsed->first, m_lastShownMemeID);
    if (!meme) {
        Log::daror(QStringLiteral("meme mode: no meme tagged \"%1\" in the library")
                       .arg(MemeEmotions::rawValue(parsed->first)));
        m_lastError.reset();
        co_return std::nullopt;
    }

    // The cooldown runs from the caller's `now`, not from the moment the model answered. Both
    // fields are set before the handler runs, so they already describe this meme if the handler
    // starts another request.
    m_lastShownAt = now;
    m_lastShownMemeID = meme->id;
    m_lastError.reset();
    const MemeReaction reaction{parsed->first, parsed->second, *meme};
    if (m_onReaction)
        m_onReaction(reaction);
    co_return reaction;
}

std::optional<std::pair<MemeEmotion, double>> MemeClassifierService::parseReaction(const QString& text)
{
    const std::optional<QJsonObject> object = LLMReplies::objectOf(text);
    if (!object)
        return std::nullopt;
    const QJsonObject& reply = *object;
    const QJsonValue emotionValue = reply.value(QLatin1String("emotion"));
    if (!emotionValue.isString())
        return std::nullopt;
    const QJsonValue confidenceValue = reply.value(QLatin1String("confidence"));
    // The value for an absent or null confidence lies below defaultMinConfidence, so with that
    // minimum such a reply shows no meme.
    double confidence = 0.5;
    if (!confidenceValue.isUndefined() && !confidenceValue.isNull()) {
        // A confidence written as text, such as "0.9", rejects the whole reply; a number out of
        // range is clamped at the end, so 1.7 becomes 1.0.
        if (!confidenceValue.isDouble())
            return std::nullopt;
        confidence = confidenceValue.toDouble();
    }
    const QString emotionText = emotionValue.toString();
    if (emotionText == QStringLiteral("none"))
        return std::nullopt;
    const std::optional<MemeEmotion> emotion = MemeEmotions::fromRawValue(emotionText);
    if (!emotion)
        return std::nullopt;
    return std::pair{*emotion, std::clamp(confidence, 0.0, 1.0)};
}
