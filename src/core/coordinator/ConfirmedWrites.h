#pragma once

#include <QString>
#include <QUuid>

#include <optional>

#include <QCoroTask>

#include "chat/RuleProposal.h"
#include "coordinator/SelfIdentityChange.h"
#include "models/AppSettings.h"

class ChatNotes;
class Forgetting;
struct CoordinatorContext;

// Carries out a confirmed (or always-allowed) proposal: a calendar event, a reminder, a settings change or a
// forgetting, and reports it in the chat. Changes of the companion's own identity get a first-person note.
class ConfirmedWrites
{
public:
    ConfirmedWrites(CoordinatorContext& context, ChatNotes& notes, Forgetting& forgetting);

    // Writes, notes the result and gives a fresh UUID for the proposal ledger. Throws WriteError, or the
    // calendar's own error; nothing is noted then.
    QCoro::Task<QUuid> performWrite(RuleProposal proposal);

    // The identity note for a change of `key`, comparing `before` with the settings now; nothing when the
    // identity did not change or the key is not an identity key.
    std::optional<QString> selfIdentityNote(const QString& key, const AppSettings& before) const;
    static QString selfChangeNote(SelfIdentityChange change, const QString& oldName, const QString& newName);
    // Records a change the user made by hand the same way.
    void noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName);

    // "an axolotl", "a mouse": by the word's first letter, ignoring case.
    static QString withArticle(const QString& word);

private:
    QCoro::Task<void> writeEvent(RuleProposal proposal);
    QCoro::Task<void> writeReminder(RuleProposal proposal);
    void writeSettings(const RuleProposal& proposal);

    CoordinatorContext& m_context;
    ChatNotes& m_notes;
    Forgetting& m_forgetting;
};
