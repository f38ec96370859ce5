/*
 * Carries out an agreed proposal and tells the chat what was done. performWrite picks the path by
 * kind; each path checks its payload, the calendar ones also the permission, then writes and ends
 * with a note through ChatNotes. Errors are thrown before that note, so a note stands for a
 * completed write. For settings, the values before and after the update are compared, so that a
 * change of form, colors or persona is told in the first person.
 */
#include "coordinator/ConfirmedWrites.h"

#include "chat/ProposalManager.h"
#include "coordinator/ChatNotes.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/Forgetting.h"
#include "coordinator/LocaleFormatting.h"
#include "integrations/CalendarService.h"
#include "integrations/DisplayDates.h"
#include "models/CompanionPersona.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "storage/SettingsStore.h"
#include "storage/SettingsWriteLogic.h"

namespace {

const QString kWrite = QStringLiteral("write");

// Every value other than exactly "axolotl" counts as the mouse, so a switch between two such
// values is no change of form.
QString formForm(const QString& mascot)
{
    return mascot == QLatin1String("axolotl") ? QStringLiteral("axolotl") : QStringLiteral("mouse");
}

} // namespace

ConfirmedWrites::ConfirmedWrites(CoordinatorContext& context, ChatNotes& notes, Forgetting& forgetting)
    : m_context(context), m_notes(notes), m_forgetting(forgetting)
{
}

// The proposal is held by value and so lives through the awaits. Rules are refused, as they have
// their own store. The UUID returned is not the id given to the saved event or reminder.
QCoro::Task<QUuid> ConfirmedWrites::performWrite(RuleProposal proposal)
{
    switch (proposal.kind) {
    case RuleProposal::Kind::rule:
        throw WriteError::unsupported(QStringLiteral("rules are confirmed through the rule store"));
    case RuleProposal::Kind::calendarEvent: {
        auto writing = writeEvent(proposal);
        co_await writing;
        break;
    }
    case RuleProposal::Kind::reminder: {
        auto writing = writeReminder(proposal);
        co_await writing;
        break;
    }
    case RuleProposal::Kind::settingsChange:
        writeSettings(proposal);
        break;
    case RuleProposal::Kind::forgetMemory: {
        if (!proposal.forget)
            throw WriteError::unsupported(QStringLiteral("missing forget payload"));
        const QString result = m_forgetting.executeForget(*proposal.forget);
        m_notes.noteWriteResult(result, {kWrite, QStringLiteral("forgetMemory")});
        break;
    }
    }
    co_return QUuid::createUuid();
}

QCoro::Task<void> ConfirmedWrites::writeEvent(RuleProposal proposal)
{
    if (!proposal.event)
        throw WriteError::unsupported(QStringLiteral("missing event payload"));
    CalendarService* calendar = m_context.calendar;
    // Checked before anything is built or saved, so without the permission the calendar stays as
    // it was.
    if (calendar->authorizationStatus(CalendarEntity::events) != PermissionState::granted)
        throw WriteError::noAccess(QStringLiteral("Calendar"));
    const ProposedCalendarEvent event = *proposal.event;
    CalendarEventDTO dto;
    dto.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    dto.title = event.title;
    dto.startDate = event.start;
    dto.endDate = event.end;
    dto.calendarName = event.calendarName;
    dto.notes = event.notes;
    dto.isAllDay = false;
    auto saving = calendar->saveEvent(dto);
    co_await saving;
    // Syncs after the save, handing over the reference store; the two flags are the reverse of
    // those in writeReminder. The note waits for this too, so a sync that throws leaves none.
    auto syncing = calendar->sync(m_context.now(), true, false, m_context.reference);
    co_await syncing;
    // Without a formatter the abbreviated form of DisplayDates is used, as in writeReminder.
    const QString when = m_context.formatting ? m_context.formatting->dateTime(event.start)
                                              : DisplayDates::abbreviated(event.start, true);
    m_notes.noteWriteResult(QStringLiteral("Added '") + event.title + QStringLiteral("' to your calendar for ") + when +
                                QLatin1Char('.'),
                            {kWrite, QStringLiteral("calendarEvent")});
}

QCoro::Task<void> ConfirmedWrites::writeReminder(RuleProposal proposal)
{
    if (!proposal.reminder)
        throw WriteError::unsupported(QStringLiteral("missing reminder payload"));
    CalendarService* calendar = m_context.calendar;
    if (calendar->authorizationStatus(CalendarEntity::reminders) != PermissionState::granted)
        throw WriteError::noAccess(QStringLiteral("Reminders"));
    const ProposedReminder reminder = *proposal.reminder;
    ReminderDTO dto;
    dto.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    dto.title = reminder.title;
    dto.dueDate = reminder.due;
    dto.notes = reminder.notes;
    auto saving = calendar->saveReminder(dto);
    co_await saving;
    auto syncing = calendar->sync(m_context.now(), false, true, m_context.reference);
    co_await syncing;
    QString text = QStringLiteral("Added reminder '") + reminder.title + QLatin1Char('\'');
    // The due date is optional: without one the note is just "Added reminder 'Buy milk'."
    if (reminder.due)
        text += QStringLiteral(" due ") + (m_context.formatting ? m_context.formatting->dateTime(*reminder.due)
                                                                : DisplayDates::abbreviated(*reminder.due, true));
    m_notes.noteWriteResult(text + QLatin1Char('.'), {kWrite, QStringLiteral("reminder")});
}

void ConfirmedWrites::writeSettings(const RuleProposal& proposal)
{
    if (!proposal.settingsChange)
        throw WriteError::unsupported(QStringLiteral("missing settings payload"));
    const ProposedSettingsChange change = *proposal.settingsChange;
    // A copy from before the update, as selfIdentityNote reads the settings again afterwards and
    // needs the old values to compare.
    const AppSettings before = m_context.settings->settings();
    // Filled by the callback below through a reference. It is dereferenced right after update
    // returns, so this relies on update having run the callback by then.
    std::optional<SettingsWriteResult> result;
    // Saved whatever the outcome, as the store always writes the whole record.
    m_context.settings->update(
        [&](AppSettings& live) { result = SettingsWriteLogic::apply(change.key, change.value, live); });
    if (!result->isSuccess())
        throw WriteError::unsupported(result->error()->reason());
    // The plain text is used both for keys outside the identity and for identity keys whose change
    // does not show, such as two mascot values with the same form.
    const QString note = selfIdentityNote(change.key, before)
                             .value_or(QStringLiteral("Changed setting: ") + result->summary() + QLatin1Char('.'));
    m_notes.noteWriteResult(note, {kWrite, QStringLiteral("settingsChange")});
}

// Must be called after the new values are stored; earlier, both sides would be equal and there
// would be no note.
std::optional<QString> ConfirmedWrites::selfIdentityNote(const QString& key, const AppSettings& before) const
{
    const AppSettings after = m_context.settings->settings();
    if (key == QLatin1String("mascot")) {
        const QString oldForm = formForm(before.mascot);
        const QString newForm = formForm(after.mascot);
        if (oldForm == newForm)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::form, oldForm, newForm);
    }
    if (key == QLatin1String("mascotColorScheme")) {
        // Both schemes are looked up for the mascot in use now, so the compared names belong to
        // the same mascot. Names decide, not ids: two ids with one display name give no note.
        const Mascot mascot = Mascots::userFacing(after.mascot);
        const QString oldName = MascotColorScheme::forID(before.mascotColorScheme, mascot).displayName;
        const QString newName = MascotColorScheme::forID(after.mascotColorScheme, mascot).displayName;
        if (oldName == newName)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::colorScheme, oldName, newName);
    }
    if (key == QLatin1String("companionPersona")) {
        if (before.companionPersona == after.companionPersona)
            return std::nullopt;
        return selfChangeNote(SelfIdentityChange::persona, CompanionPersonas::displayName(before.companionPersona),
                              CompanionPersonas::displayName(after.companionPersona));
    }
    return std::nullopt;
}

QString ConfirmedWrites::withArticle(const QString& word)
{
    const QString lower = word.toLower();
    // The 'x' keeps at(0) from being called on an empty string and leads to the article "a". "Owl"
    // is tested as 'o' and becomes "an Owl", its capital kept.
    const QChar first = lower.isEmpty() ? QLatin1Char('x') : lower.at(0);
    const bool vowel = QStringLiteral("aeiou").contains(first);
    return (vowel ? QStringLiteral("an ") : QStringLiteral("a ")) + word;
}

QString ConfirmedWrites::selfChangeNote(SelfIdentityChange change, const QString& oldName, const QString& newName)
{
    switch (change) {
    case SelfIdentityChange::form:
        return QStringLiteral("My desktop form changed: I was ") + withArticle(oldName) + QStringLiteral(", now I'm ") +
               withArticle(newName) + QStringLiteral(". Anything earlier where I called myself ") +
               withArticle(oldName) + QStringLiteral(" was my old form — I'm ") + withArticle(newName) +
               QStringLiteral(" now.");
    case SelfIdentityChange::colorScheme:
        return QStringLiteral("My color scheme changed: ") + oldName + QStringLiteral(" → ") + newName +
               QStringLiteral(". Same buddy, new colors.");
    case SelfIdentityChange::persona:
        return QStringLiteral("My persona changed: ") + oldName + QStringLiteral(" → ") + newName +
               QStringLiteral(". If my voice feels different from earlier messages, that's why — those were my ") +
               oldName + QStringLiteral(" persona.");
    }
    return QString();
}

// The names are not compared here, so the caller must make sure they differ. The tag is
// selfIdentity, whereas the same change made through writeSettings is tagged settingsChange.
void ConfirmedWrites::noteSelfChange(SelfIdentityChange change, const QString& oldName, const QString& newName)
{
    m_notes.noteWriteResult(selfChangeNote(change, oldName, newName), {kWrite, QStringLiteral("selfIdentity")});
}
