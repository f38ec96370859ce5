#pragma once

#include <QSet>
#include <QString>

#include <optional>
#include <stdexcept>

#include "models/AppSettings.h"
#include "models/CompanionPersona.h"
#include "models/JSONValue.h"

// The refusal of a settings change the model proposed; what() is the readable reason.
class SettingsWriteError : public std::runtime_error
{
public:
    explicit SettingsWriteError(const QString& reason);
    const QString& reason() const { return m_reason; }

    friend bool operator==(const SettingsWriteError& a, const SettingsWriteError& b)
    {
        return a.m_reason == b.m_reason;
    }

private:
    QString m_reason;
};

// Either the one-line summary of an applied change or the refusal.
class SettingsWriteResult
{
public:
    static SettingsWriteResult success(QString summary);
    static SettingsWriteResult failure(SettingsWriteError error);

    bool isSuccess() const { return !m_error.has_value(); }
    // Empty on a refusal.
    const QString& summary() const { return m_summary; }
    const std::optional<SettingsWriteError>& error() const { return m_error; }
    // The summary, or throws the refusal.
    QString get() const;

private:
    QString m_summary;
    std::optional<SettingsWriteError> m_error;
};

// Which settings the model may change, with which values, and how a change is written and summarised.
// Pure functions of their arguments.
namespace SettingsWriteLogic {

// The keys the model may change at all.
const QSet<QString>& allowedKeys();
// Keys whose change never runs without the user's confirmation, even under "Allow always".
const QSet<QString>& alwaysConfirmKeys();

// Nothing when the change is acceptable for `current`, else the refusal's text.
std::optional<QString> validate(const QString& key, const JSONValue& value, const AppSettings& current);
// Checks again against `settings` and, when acceptable, writes the change into it and returns its summary;
// a refusal leaves `settings` unchanged.
SettingsWriteResult apply(const QString& key, const JSONValue& value, AppSettings& settings);

// Trimmed, letter case ignored, stored values only (display names do not match).
std::optional<CompanionPersona> canonicalPersona(const QString& text);
// Trimmed and lower-cased, one leading "a " then one leading "an " dropped; "mouse" or "axolotl", else nothing.
std::optional<QString> canonicalMascot(const QString& text);

} // namespace SettingsWriteLogic
