/*
 * Turns the current contents of the stores into the text that tells the model about the user's
 * situation, without changing any of them. buildSituation starts with the form and the settings,
 * appends summaryLines and, when memory is on, fills separate snapshot fields with the table of
 * contents, the chronological index, the session and the unfinished intent. activitySummary stands
 * apart and adds up application time over a given span. Sections with nothing to say are left out
 * or stay empty, and the longer histories are cut to their last few entries.
 */
#include "coordinator/SituationBuilder.h"

#include <algorithm>
#include <map>

#include "checkins/ActivityTracker.h"
#include "checkins/InterventionService.h"
#include "coordinator/CoordinatorContext.h"
#include "coordinator/LocaleFormatting.h"
#include "integrations/CalendarSyncLogic.h"
#include "integrations/CanvasSyncLogic.h"
#include "memory/DailySessionStore.h"
#include "memory/MemoryStore.h"
#include "memory/PeriodSummaryStore.h"
#include "memory/ReferenceMemoryStore.h"
#include "memory/SituationalContextStore.h"
#include "models/IDPrefix.h"
#include "models/Mascot.h"
#include "models/MascotColorScheme.h"
#include "storage/SettingsStore.h"
#include "util/Text.h"

namespace {

// Walks a fixed list instead of the set, so the partner role is named before the tutor role
// whatever the set's order. A role missing from this list would not show up in the text.
QString rolesText(const std::set<AssistantRole>& roles)
{
    QStringList names;
    for (AssistantRole role : {AssistantRole::accountabilityPartner, AssistantRole::tutor}) {
        if (roles.contains(role))
            names << AssistantRoles::rawValue(role);
    }
    return names.join(QStringLiteral(", "));
}

// The message is cut to 80 before the outcome is added, so a long message cannot push the outcome
// out. A check-in without an outcome has no brackets.
QString recordLine(const InterventionRecord& record)
{
    QString line = Text::prefix(record.message, 80);
    if (record.outcome)
        line += QStringLiteral(" [") + InterventionOutcomes::rawValue(*record.outcome) + QStringLiteral("]");
    return line;
}

QStringList titles(const QList<ReferenceItem>& items)
{
    QStringList out;
    for (const ReferenceItem& item : items)
        out << item.title;
    return out;
}

} // namespace

// Only the reference is kept: the context must outlive the builder.
SituationBuilder::SituationBuilder(const CoordinatorContext& context) : m_context(context) {}

// Static and made of constants, since no store may be read at that point.
SituationSnapshot SituationBuilder::unavailable()
{
    return SituationSnapshot(CoachMode::openEnded, QStringLiteral("(unavailable)"), QString(), QString(), QString(),
                             QString(), {AssistantRole::accountabilityPartner}, CompanionPersona::classic, QString());
}

SituationSnapshot SituationBuilder::buildSituation() const
{
    const AppSettings settings = m_context.settings->settings();
    // The colour scheme is looked up for this mapped mascot, not for the stored one, so the animal
    // and its colours in the text belong together.
    const Mascot mascot = Mascots::userFacing(settings.mascot);
    const QString word = Mascots::rawValue(mascot);
    const QString currentForm = word + QStringLiteral(" (") +
                                MascotColorScheme::forID(settings.mascotColorScheme, mascot).displayName.toLower() +
                                QStringLiteral(" color scheme)");

    QStringList lines;
    lines << QStringLiteral("Your current desktop form: ") + currentForm +
                 QStringLiteral(" — this is the creature the user sees on their screen right now. If earlier messages "
                                "in this conversation call you a different animal, the form was changed since; this "
                                "line is current and supersedes them. When you refer to your own form or species, "
                                "say ") +
                 word +
                 QStringLiteral(" and no other animal. If the user asks you to become a different animal, change the "
                                "mascot setting with update_settings (key mascot) — once the user confirms, this line "
                                "updates.");
    lines << QStringLiteral("Your settings (yours to change with update_settings when the user asks; the user confirms "
                            "each change): mode ") +
                 CoachModes::rawValue(settings.mode) + QStringLiteral("; roles [") + rolesText(settings.roles) +
                 QStringLiteral("] — this line is rebuilt every turn and supersedes anything earlier in this "
                                "conversation.");
    // The clock is read once and passed down, so every time window in the summary is measured from
    // the same instant.
    lines << summaryLines(m_context.now());

    // The four empty strings are the table of contents, chronological index, session and intent.
    // The lines, roles, persona and form are still sent, and summaryLines has already added the
    // notice that memory is off.
    if (!settings.memoryEnabled)
        return SituationSnapshot(settings.mode, lines.join(QLatin1Char('\n')), QString(), QString(), QString(),
                                 QString(), settings.roles, settings.companionPersona, currentForm);

    QString sessionInfo;
    // With no active session the text stays empty and the snapshot is still built.
    if (const auto session = m_context.sessions->activeSession()) {
        sessionInfo = QStringLiteral("Day ") + session->dayKey + QStringLiteral(", session started ") +
                      m_context.formatting->time(session->startedAt) + QStringLiteral(", ") +
                      QString::number(session->turnCount) + QStringLiteral(" turns today.");
    }
    const QString intent = unfinishedIntent();
    const MemoryTableOfContents toc = m_context.reference->tableOfContents();
    const QString tocText = toc.entries.isEmpty() ? QString() : toc.compactText(false, false);
    return SituationSnapshot(settings.mode, lines.join(QLatin1Char('\n')), tocText, chronologicalIndex(), sessionInfo,
                             intent, settings.roles, settings.companionPersona, currentForm);
}

QStringList SituationBuilder::summaryLines(const QDateTime& now) const
{
    const AppSettings settings = m_context.settings->settings();
    const bool partner = settings.roles.contains(AssistantRole::accountabilityPartner);
    QStringList lines;

    // The current app and the recent check-ins are told only in the partner role; the sections
    // between and after them do not depend on it.
    if (partner) {
        if (const auto& session = m_context.activity->currentSession()) {
            // Minutes are cut, not rounded: 119 seconds reads as 1 min and 59 seconds as 0 min.
            QString line = QStringLiteral("Current app: ") + session->applicationName + QStringLiteral(" (") +
                           session->bundleIdentifier + QStringLiteral("), active for ") +
                           QString::number(qint64(session->durationSeconds / 60)) + QStringLiteral(" min");
            if (!session->isActive)
                line += QStringLiteral(", user appears idle");
            lines << line + QLatin1Char('.');
        } else {
            lines << QStringLiteral("No active app session right now.");
        }
    }

    const QList<TemporaryContext> contexts = m_context.situational->activeContexts(now);
    if (!contexts.isEmpty()) {
        QStringList entries;
        for (const TemporaryContext& context : contexts)
            entries << QStringLiteral("[id:") + IDPrefix::shortId(context.id) + QStringLiteral("] ") + context.text +
                           QStringLiteral(" (until ") + m_context.formatting->time(context.expiresAt) +
                           QLatin1Char(')');
        lines << QStringLiteral("Temporary user context: ") + entries.join(QStringLiteral("; "));
    }

    // Without this test an empty history would leave a heading with nothing after it.
    if (partner && !m_context.interventions->records().isEmpty()) {
        QStringList entries;
        for (const InterventionRecord& record : m_context.interventions->recentRecords(3))
            entries << recordLine(record);
        lines << QStringLiteral("Recent check-ins: ") + entries.join(QStringLiteral(" | "));
    }

    // A pause whose end has passed no longer counts, even though the time is still stored. The
    // comparison is strict: paused until 14:00 means not paused at 14:00 sharp.
    if (settings.pausedIndefinitely || (settings.pausedUntil && *settings.pausedUntil > now))
        lines << QStringLiteral("Observation is currently paused by the user.");
    if (!settings.memoryEnabled)
        lines << QStringLiteral("The user has turned your memory off (Settings → Memory & Privacy): you have no "
                                "remembered personal context and won't retain new memories from chats until they turn "
                                "it back on. If asked what you remember, say memory is off and where to turn it back "
                                "on.");

    // Read whether or not Canvas sync is switched on, so deadlines stored earlier still appear.
    // The calendar and reminder sections below are tied to their switches instead.
    const QList<ReferenceItem> deadlines =
        CanvasSyncLogic::upcomingDeadlines(m_context.reference->items(CanvasSyncLogic::deadlinesPath), now, 14, 3);
    if (!deadlines.isEmpty()) {
        QStringList entries;
        for (const ReferenceItem& item : deadlines) {
            QString entry = item.title;
            // An item without a due date is listed by its title alone.
            if (const auto due = CanvasSyncLogic::dueDate(item))
                entry += QStringLiteral(" (due ") + m_context.formatting->dateTime(*due) + QLatin1Char(')');
            entries << entry;
        }
        lines << QStringLiteral("Upcoming deadlines (Canvas): ") + entries.join(QStringLiteral(" | "));
    }

    // With the switch off, events already stored are not mentioned. One read of the store serves
    // both filters.
    if (settings.calendarSyncEnabled) {
        const QList<ReferenceItem> events = m_context.reference->items(CalendarSyncLogic::eventsPath);
        const QList<ReferenceItem> today = CalendarSyncLogic::todaysEvents(events, now);
        if (!today.isEmpty())
            lines << QStringLiteral("Today's events: ") + titles(today).join(QStringLiteral(" | "));
        const QList<ReferenceItem> upcoming = CalendarSyncLogic::upcomingEvents(events, now, 14, 3);
        if (!upcoming.isEmpty())
            lines << QStringLiteral("Upcoming events (Calendar): ") + titles(upcoming).join(QStringLiteral(" | "));
    }
    if (settings.remindersSyncEnabled) {
        const QList<ReferenceItem> due =
            CalendarSyncLogic::dueReminders(m_context.reference->items(CalendarSyncLogic::remindersPath), now, 48, 3);
        if (!due.isEmpty())
            lines << QStringLiteral("Due reminders: ") + titles(due).join(QStringLiteral(" | "));
    }

    // Disabled sources are left out entirely; if none is enabled, the model is not told of the
    // file tools here.
    QStringList sources;
    for (const AppDataSource& source : settings.appDataSources) {
        if (source.enabled)
            sources << source.name + QStringLiteral(" (") + source.rootPath + QLatin1Char(')');
    }
    if (!sources.isEmpty())
        lines << QStringLiteral("App data sources (read-only, via apps_list_files/apps_read_file): ") +
                     sources.join(QStringLiteral(" | "));
    return lines;
}

// Collects the open intents of the last three day summaries, without repeats and ten at most.
// Taking the tail of the list gives the newest days only as long as list() answers oldest first.
QString SituationBuilder::unfinishedIntent() const
{
    const QList<PeriodSummary> days = m_context.summaries->list(PeriodType::day);
    QStringList seen;
    QStringList lines;
    // The size is signed, so the subtraction may go below zero and max brings it back: five days
    // start at index 2, two days give -1 and start at 0.
    for (qsizetype i = std::max<qsizetype>(0, days.size() - 3); i < days.size(); ++i) {
        for (const QString& entry : days[i].unresolvedIntent) {
            // Repeats are found by normalized text, but the entry is shown as written, in the
            // wording met first, which is that of the earlier list position.
            const QString normalized = MemoryStore::normalizeText(entry);
            if (seen.contains(normalized))
                continue;
            seen << normalized;
            if (lines.size() < 10)
                lines << QStringLiteral("- ") + entry;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Lists up to three weeks and then up to five days from the ends of their lists, so it relies on
// the same oldest-first order as unfinishedIntent. With seven days stored, indexes 2 to 6 are
// used. Each summary is cut to 160, which bounds the index at eight short lines.
QString SituationBuilder::chronologicalIndex() const
{
    const LocaleFormatting& format = *m_context.formatting;
    QStringList lines;
    const QList<PeriodSummary> weeks = m_context.summaries->list(PeriodType::week);
    for (qsizetype i = std::max<qsizetype>(0, weeks.size() - 3); i < weeks.size(); ++i) {
        const PeriodSummary& week = weeks[i];
        lines << QStringLiteral("- [id:") + IDPrefix::shortId(week.id) + QStringLiteral("] week ") +
                     format.day(week.startDate) + QStringLiteral(" → ") + format.day(week.endDate) +
                     QStringLiteral(": ") + Text::prefix(week.summary, 160);
    }
    const QList<PeriodSummary> days = m_context.summaries->list(PeriodType::day);
    for (qsizetype i = std::max<qsizetype>(0, days.size() - 5); i < days.size(); ++i) {
        const PeriodSummary& day = days[i];
        lines << QStringLiteral("- [id:") + IDPrefix::shortId(day.id) + QStringLiteral("] day ") +
                     format.day(day.startDate) + QStringLiteral(": ") + Text::prefix(day.summary, 160);
    }
    return lines.join(QLatin1Char('\n'));
}

// A session belongs to the span by its start alone, both ends included, and then counts in full:
// one that starts ten minutes before the end and lasts thirty adds thirty minutes.
QString SituationBuilder::activitySummary(const QDateTime& from, const QDateTime& to) const
{
    std::map<QString, double> totals;
    for (const ActivitySession& session : m_context.activity->history()) {
        if (session.startedAt >= from && session.startedAt <= to)
            totals[session.applicationName] += session.durationSeconds;
    }
    if (totals.empty())
        return QString();
    // The map yields the names in sorted order and the stable sort keeps that order for equal
    // totals, so the same history gives the same text. With Mail and Notes at 600 seconds each,
    // Mail comes first.
    std::vector<std::pair<QString, double>> ordered(totals.begin(), totals.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList parts;
    // Only the six longest are named. Minutes are cut here too: 3599 seconds reads as 59 min, and
    // an application used for under a minute as 0 min.
    for (size_t i = 0; i < ordered.size() && i < 6; ++i)
        parts << ordered[i].first + QLatin1Char(' ') + QString::number(qint64(ordered[i].second / 60)) +
                     QStringLiteral(" min");
    return parts.join(QStringLiteral("; "));
}
