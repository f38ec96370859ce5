#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <set>

#include "checkins/AccountabilityRule.h"
#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/CompanionPersona.h"

// Every text the models read, as pure functions of their inputs. Nothing is cached.
namespace Prompts {

// What the chat turn hands to the system prompt: the resident memory, the snapshot's fields and the flags of
// the request.
struct MainAssistantInput
{
    QString memory;
    // The snapshot's situation lines.
    QString situation;
    CoachMode mode = CoachMode::openEnded;
    bool hasImage = false;
    QString referenceTOC;
    QString chronologicalIndex;
    QString sessionInfo;
    QString unfinishedIntent;
    // Whether memory tools may be used in this request at all.
    bool toolsAvailable = false;
    // Tools and actions as native function definitions (true) or as fenced blocks (false).
    bool nativeTools = false;
    std::set<AssistantRole> roles;
    CompanionPersona persona = CompanionPersona::classic;
    QString currentForm;
};

// The system prompt of a chat request; `now` is the moment its last line states.
QString mainAssistant(const MainAssistantInput& input, const QDateTime& now = QDateTime::currentDateTimeUtc());

// Memory tools called through a fenced "daror-tools" block at the end of a reply.
QString toolInstructions(bool includeAccountabilityTools);
// Memory tools offered as native functions, with the deferred tools loadable through describe_tool.
QString nativeToolInstructions();
// App actions written as a fenced "daror-actions" block at the end of a reply.
QString actionInstructions();
// App actions offered as native functions.
QString nativeActionInstructions();
// The user's message sent with a screenshot by the look-at-screen command.
QString visionUserPrompt();

// Check-in for a fired rule; reads the rule's name and response style. An empty priorOutcome counts as present.
QString intervention(const AccountabilityRule& rule, int durationMinutes, const QString& appName, CoachMode mode,
                     const QString& memory, const QString& recentChat, const std::optional<QString>& priorOutcome,
                     const std::set<AssistantRole>& roles, CompanionPersona persona);
// Heads-up for a close Canvas deadline; dueAt is written in the user's locale and time zone.
QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode, const QDateTime& dueAt,
                             int hoursLeft, CoachMode mode, const QString& memory, const QString& recentChat,
                             CompanionPersona persona, const QLocale& locale = QLocale::system(),
                             const QTimeZone& zone = QTimeZone::systemTimeZone());
// The same with the due time already written out (as deadlineDueText writes it).
QString deadlineIntervention(const QString& assignmentTitle, const QString& courseCode, const QString& dueText,
                             int hoursLeft, CoachMode mode, const QString& memory, const QString& recentChat,
                             CompanionPersona persona);
// A deadline's due time as check-ins write it: the locale's long date without the weekday and with the month's
// short name, a comma, and the short time without seconds.
QString deadlineDueText(const QDateTime& dueAt, const QLocale& locale = QLocale::system(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

// The memory librarian's jobs.
QString extraction(const QString& window, const QString& situation, const QString& existingMemory,
                   bool belowSoftThreshold, const QStringList& referencePaths, const std::set<AssistantRole>& roles);
QString meetingNotesExtraction(const QString& notes, const QString& meetingLabel, const QString& existingMemory,
                               bool belowSoftThreshold, const QStringList& referencePaths);
QString dailyCloseout(const QString& dayKey, const QString& window, const QString& observations,
                      const QString& activitySummary, const QStringList& openIntent);
QString weeklyRollup(const QString& dailies);
// currentStore is the memory store as JSON text.
QString cleanup(const QString& currentStore);

// The meme reaction classifier.
QString memeReaction(const QString& userText, const QString& assistantText);

// The meeting note-taker: notes of one chunk, then the merge of all chunks.
QString noteTakerChunk();
QString noteTakerMerge();

} // namespace Prompts
