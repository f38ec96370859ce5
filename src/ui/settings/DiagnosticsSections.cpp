/*
 * Builds a fixed set of labelled rows once, then copies the coordinator's published record into
 * them when its state changes. The constructor registers each value label under its row's text,
 * and render() looks the labels up by that same text, so the two sets of strings must match
 * exactly. Rules, cooldowns and temporary contexts vary in number, so their lines are torn down
 * and rebuilt, but only when one of those lists differs from the record shown before. The Refresh
 * button just starts the coordinator's refresh; new texts arrive through the state's changed
 * signal, not through the button's handler.
 */
#include "settings/DiagnosticsSections.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "blocks/BreakingLabel.h"
#include "coordinator/AppCoordinator.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsSymbolView.h"

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// The lines live in this widget's own layout. clear() and addShown() reach it through layout()
// without a check, so a column must be made here or be given a layout of its own.
QWidget* column(QWidget* parent)
{
    auto* lines = new QWidget(parent);
    auto* layout = new QVBoxLayout(lines);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return lines;
}

// Empties a column of lines for a new set.
void clear(QWidget* lines)
{
    // takeAt() gives null once the layout is empty, which ends the loop. An item taken out belongs
    // to the caller and does not own its widget, so both are deleted, the widget first because the
    // item is what leads to it.
    while (QLayoutItem* item = lines->layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// When the column is already on screen, a layout shows an added widget only on a later turn of the
// event loop. The explicit show() makes the new line count as visible at once, so a rebuilt list
// does not depend on that later turn.
void addShown(QWidget* lines, QWidget* line)
{
    lines->layout()->addWidget(line);
    line->show();
}

// A line of composed text: a long word in it (a path, a token) wraps within the window instead of widening it.
BreakingLabel* textLine(const QString& text, QWidget* parent = nullptr)
{
    return new BreakingLabel(text, parent);
}

QLabel* secondaryLine(const QString& text, QWidget* parent)
{
    QLabel* line = textLine(text, parent);
    SettingsStyle::makeSecondary(line);
    return line;
}

} // namespace

// Sections appear in the order they are made here. The closing render() fills the rows from the
// record the coordinator holds at that moment, without waiting for a change. Only a plain pointer
// to the coordinator is kept, so it has to outlive this widget.
DiagnosticsSections::DiagnosticsSections(AppCoordinator* coordinator, QWidget* parent)
    : QWidget(parent), m_coordinator(coordinator)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(22);

    SettingsSection* live = section(QStringLiteral("Diagnostics — live state"), QStringLiteral("stethoscope"));
    for (const char* label : {"Frontmost app", "Session duration", "Mode", "Observation paused"})
        row(live, QString::fromUtf8(label));

    // Both columns start empty. The pointers are kept because renderLines() replaces the contents
    // later while the columns themselves stay in their sections.
    m_ruleLines = section(QStringLiteral("Diagnostics — rules"))->addRow(column(nullptr));
    m_contextLines = section(QStringLiteral("Diagnostics — temporary context"))->addRow(column(nullptr));

    SettingsSection* models = section(QStringLiteral("Diagnostics — models"));
    for (const char* label : {"Main", "Vision", "Librarian", "API key", "Last API error", "Usage"})
        row(models, QString::fromUtf8(label));

    SettingsSection* memory = section(QStringLiteral("Diagnostics — memory"));
    for (const char* label : {"Resident tokens (est.)", "Last librarian run", "Last cleanup", "Librarian error"})
        row(memory, QString::fromUtf8(label));

    SettingsSection* architecture = section(QStringLiteral("Diagnostics — memory architecture v2"));
    for (const char* label :
         {"Daily session", "Observations", "Reference TOC paths", "Latest daily summary", "Latest weekly summary",
          "Last rollover", "Memory tools (last request)", "Total tool calls", "Migration"})
        row(architecture, QString::fromUtf8(label));

    SettingsSection* services = section(QStringLiteral("Diagnostics — services"));
    for (const char* label :
         {"Canvas", "Cloud sync", "App data sources", "Calendar & Reminders", "Screen capture", "Accessibility"})
        row(services, QString::fromUtf8(label));

    SettingsSection* checkIn = section(QStringLiteral("Diagnostics — last check-in"));
    m_lastCheckIn = textLine(QString());
    checkIn->addRow(m_lastCheckIn);
    m_refresh = new QPushButton(QStringLiteral("Refresh"));
    checkIn->addRow(m_refresh);
    checkIn->rows()->setAlignment(m_refresh, Qt::AlignLeading);
    // Several refreshes may run at once; each republishes the record when it ends.
    connect(m_refresh, &QPushButton::clicked, this, [coordinator = m_coordinator] {
        // The coordinator is passed as a parameter rather than captured. Parameters are copied
        // into the coroutine's frame, while captures stay in the lambda object, a temporary that
        // is gone once the first suspension returns to the click handler. The returned task is
        // dropped, and a QCoro task runs on to its end without its handle.
        [](AppCoordinator* c) -> QCoro::Task<void> {
            auto refreshing = c->refresh(c->context().now());
            co_await refreshing;
        }(coordinator);
    });

    connect(&m_coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    render();
}

// Adds the section to the column and to m_sections together, so sections() lists them in the order
// shown.
SettingsSection* DiagnosticsSections::section(const QString& title, const QString& systemImage)
{
    auto* section = new SettingsSection(title, systemImage, this);
    // All but the first are plain titles, without a symbol.
    if (systemImage.isEmpty())
        section->header()->symbol()->hide();
    m_column->addWidget(section);
    m_sections.append(section);
    return section;
}

// The label serves as the row's caption and as its key in m_values. Labels must therefore be
// unique across all the sections: with two equal ones, shownValue() would find only the first.
BreakingLabel* DiagnosticsSections::row(SettingsSection* section, const QString& label)
{
    BreakingLabel* value = textLine(QString());
    section->addLabeledRow(label, value);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_values.append({label, value});
    return value;
}

QLabel* DiagnosticsSections::value(const QString& label) const
{
    return shownValue(label);
}

// Exact, case-sensitive search that gives null for an unknown label. render() uses the result
// unchecked, so a label set there needs a row of the same text in the constructor.
BreakingLabel* DiagnosticsSections::shownValue(const QString& label) const
{
    for (const auto& [name, shown] : m_values) {
        if (name == label)
            return shown;
    }
    return nullptr;
}

QLabel* DiagnosticsSections::lastCheckIn() const
{
    return m_lastCheckIn;
}

// An ID of "d7", a start of "08:30" and 12 turns give "d7 · 08:30 · 12 turns".
QString DiagnosticsSections::dailySessionLine(const DiagnosticsInfo& info)
{
    return info.dailySessionID + dot + info.dailySessionStart + dot + QString::number(info.dailySessionTurns) +
           QStringLiteral(" turns");
}

void DiagnosticsSections::render()
{
    const DiagnosticsInfo& info = m_coordinator->state().diagnostics;
    // Every refresh republishes; the texts are set again only when the record changed.
    if (m_shown && *m_shown == info)
        return;
    // Has to be worked out before m_shown is overwritten, since it compares the old lists with the
    // new ones. On the first run there is no old record, so it is true and the placeholder lines
    // get built even when all the lists are empty.
    const bool linesChanged = !m_shown || m_shown->matchingRules != info.matchingRules ||
                              m_shown->cooldowns != info.cooldowns ||
                              m_shown->temporaryContexts != info.temporaryContexts;
    m_shown = info;

    const auto set = [this](const char* label, const QString& text) {
        shownValue(QString::fromUtf8(label))->setWholeText(text);
    };
    set("Frontmost app", info.frontmostApp);
    set("Session duration", info.currentSessionDuration);
    set("Mode", info.activeMode);
    set("Observation paused", info.observationPaused ? QStringLiteral("yes") : QStringLiteral("no"));
    set("Main", info.mainModelSummary);
    set("Vision", info.visionModelSummary);
    set("Librarian", info.librarianModelSummary);
    set("API key", info.apiKeySummary);
    set("Last API error", info.lastAPIError);
    set("Usage", info.usageSummary);
    set("Resident tokens (est.)", QString::number(info.memoryTokenEstimate));
    set("Last librarian run", info.lastLibrarianRun);
    set("Last cleanup", info.lastCleanup);
    set("Librarian error", info.librarianError);
    set("Daily session", dailySessionLine(info));
    set("Observations", QString::number(info.observationCount));
    set("Reference TOC paths", QString::number(info.tocPathCount));
    set("Latest daily summary", info.latestDailySummary);
    set("Latest weekly summary", info.latestWeeklySummary);
    set("Last rollover", info.lastRollover);
    set("Memory tools (last request)", info.retrievedToolsLastRequest);
    set("Total tool calls", QString::number(info.totalToolCalls));
    set("Migration", info.migrationSummary);
    set("Canvas", info.canvasSummary);
    set("Cloud sync", info.cloudSyncSummary);
    set("App data sources", info.appDataSourceSummary);
    set("Calendar & Reminders", info.calendarSummary);
    set("Screen capture", info.screenCapturePermission);
    set("Accessibility", info.accessibilityPermission);
    m_lastCheckIn->setWholeText(info.lastIntervention);
    if (linesChanged)
        renderLines();
}

// Reads m_shown without checking it, so it may run only after render() has stored a record.
// Cooldowns follow the rules in the same column: two rules and one cooldown make three lines, and
// with no rules a cooldown stands below the "No rules" line.
void DiagnosticsSections::renderLines()
{
    const DiagnosticsInfo& info = *m_shown;
    clear(m_ruleLines);
    if (info.matchingRules.isEmpty())
        addShown(m_ruleLines, secondaryLine(QStringLiteral("No rules"), m_ruleLines));
    for (const QString& line : info.matchingRules)
        addShown(m_ruleLines, textLine(line, m_ruleLines));
    for (const QString& line : info.cooldowns) {
        QLabel* cooldown = textLine(line, m_ruleLines);
        QFont font = cooldown->font();
        // Cooldowns are set smaller to tell them from the rules above: a 10 pt font becomes 8.5
        // pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        cooldown->setFont(font);
        addShown(m_ruleLines, cooldown);
    }

    clear(m_contextLines);
    if (info.temporaryContexts.isEmpty())
        addShown(m_contextLines, secondaryLine(QStringLiteral("None"), m_contextLines));
    for (const QString& line : info.temporaryContexts)
        addShown(m_contextLines, textLine(line, m_contextLines));
}
