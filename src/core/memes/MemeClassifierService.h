#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "llm/LLMCompletion.h"
#include "llm/LLMProvider.h"
#include "memes/MemeEmotion.h"
#include "memes/MemeReaction.h"
#include "models/ChatMessage.h"
#include "models/LibrarianModelConfig.h"
#include "util/Lifetime.h"

class MemeLibrary;
class UsageCounter;

// After a chat turn, asks the meme lane which emotion the exchange calls for and, when the answer is
// confident enough, hands a matching meme from the library to the buddy. One per program, on the main
// thread; requests may interleave at their waits, but a reply is taken up at most once.
class MemeClassifierService
{
public:
    using ProviderProvider = std::function<QCoro::Task<std::shared_ptr<LLMProvider>>()>;
    using ConfigProvider = std::function<QCoro::Task<LibrarianModelConfig>()>;
    using EnabledProvider = std::function<QCoro::Task<bool>()>;
    using ReactionHandler = std::function<void(const MemeReaction&)>;

    static constexpr double defaultCooldown = 4.5;
    static constexpr double defaultMinConfidence = 0.55;
    // Longer messages are cut to this many characters and "…" before they reach the prompt.
    static constexpr int maxMessageCharacters = 1200;
    static constexpr int maxOutputTokens = 200;

    MemeClassifierService(std::shared_ptr<MemeLibrary> library, double cooldown, double minConfidence);

    // Readable text of the last failed model call; cleared by every later call that succeeds.
    const std::optional<QString>& lastError() const { return m_lastError; }

    void configure(ProviderProvider providerProvider, ConfigProvider configProvider, EnabledProvider isEnabled,
                   UsageCounter* usage, ReactionHandler onReaction);

    // Ends every request for good: one waiting on the model returns nothing at its next step, without a
    // reaction or an error; later ones return nothing at once.
    void stop();

    // The reaction delivered to the handler (which has run by the time this returns), or nothing. Never throws.
    QCoro::Task<std::optional<MemeReaction>> reactToExchange(ChatMessage user, ChatMessage assistant, QDateTime now);

    // The emotion and the clamped confidence (0.5 when absent) of a model reply, or nothing.
    static std::optional<std::pair<MemeEmotion, double>> parseReaction(const QString& text);

private:
    std::shared_ptr<MemeLibrary> m_library;
    double m_cooldown;
    double m_minConfidence;
    ProviderProvider m_providerProvider;
    ConfigProvider m_configProvider;
    EnabledProvider m_isEnabledProvider;
    UsageCounter* m_usage = nullptr;
    ReactionHandler m_onReaction;
    std::optional<QDateTime> m_lastShownAt;
    std::optional<QString> m_lastShownMemeID;
    std::optional<QUuid> m_lastClassifiedAssistantID;
    std::optional<QString> m_lastError;
    Lifetime m_lifetime;
};
