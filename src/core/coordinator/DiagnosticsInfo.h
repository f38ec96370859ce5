/*
 * Carries one diagnostics snapshot as plain values: finished display text, lists of lines and a
 * few counters. DiagnosticsBuilder fills a fresh record and removes secrets from its text members.
 */
#pragma once

#include <QString>
#include <QStringList>

// What the settings window's diagnostics section shows; rebuilt whole by every refresh. The defaults are the
// placeholders shown before the first refresh.
struct DiagnosticsInfo
{
    // This default and the other worded ones also survive a build when their source has nothing to
    // report, as with no current session.
    QString frontmostApp = QStringLiteral("unknown");
    QString currentSessionDuration = QStringLiteral("none");
    QString activeMode;
    bool observationPaused = false;
    QStringList matchingRules;
    QStringList cooldowns;
    QStringList temporaryContexts;
    int memoryTokenEstimate = 0;
    QString mainModelSummary;
    QString librarianModelSummary;
    QString visionModelSummary;
    QString apiKeySummary;
    QString lastAPIError = QStringLiteral("none");
    QString screenCapturePermission;
    QString accessibilityPermission;
    QString lastIntervention = QStringLiteral("none");
    QString lastLibrarianRun = QStringLiteral("never");
    QString librarianError = QStringLiteral("none");
    QString usageSummary;
    QString dailySessionID = QStringLiteral("none");
    // Empty without an active session; dailySessionID then reads "none".
    QString dailySessionStart;
    int dailySessionTurns = 0;
    int observationCount = 0;
    QString latestDailySummary = QStringLiteral("none");
    QString latestWeeklySummary = QStringLiteral("none");
    int tocPathCount = 0;
    QString lastRollover = QStringLiteral("never");
    QString lastCleanup = QStringLiteral("never");
    QString retrievedToolsLastRequest = QStringLiteral("none");
    qint64 totalToolCalls = 0;
    QString migrationSummary;
    QString canvasSummary = QStringLiteral("disabled");
    QString appDataSourceSummary = QStringLiteral("none");
    QString calendarSummary = QStringLiteral("disabled");
    QString cloudSyncSummary = QStringLiteral("disabled");

    // Compares member by member, so two refreshes with the same content are equal and a new field
    // joins the comparison by itself.
    friend bool operator==(const DiagnosticsInfo&, const DiagnosticsInfo&) = default;
};
