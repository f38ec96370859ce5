/*
 * Shows the coordinator's mode, current app, rules, temporary contexts and recent check-ins, and
 * sends the user's changes back as coroutine commands. Data flows one way round: a control calls
 * run(), the coordinator publishes new state, and its two signals lead to render(), which rebuilds
 * the row containers. Rules and contexts are rebuilt only when their list differs from the copy
 * last shown, check-ins on each pass. A rule is edited in a separate sheet, one at a time, whose
 * callbacks save it or drop it.
 */
#include "settings/CheckInsSettingsPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "checkins/InterventionOutcome.h"
#include "coordinator/AppCoordinator.h"
#include "coordinator/LocaleFormatting.h"
#include "models/CoachMode.h"
#include "settings/RuleEditorView.h"
#include "settings/SettingsSheet.h"
#include "settings/SettingsStyle.h"
#include "theme/Theme.h"
#include "util/Uuids.h"

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// Searches the enum's JSON case table; a value it doesn't list gives "?" rather than an empty
// text.
QString categoryName(AppCategory category)
{
    for (const auto& [value, name] : Json::EnumTraits<AppCategory>::cases) {
        if (value == category)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("?");
}

// `unit` is the singular; only a count of exactly 1 keeps it: 1 gives "1 minute ago", 4 gives "4
// minutes ago".
QString plural(qint64 n, const char* unit)
{
    return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(unit) +
           (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" ago");
}

// The render functions cast the layout of such a container back to QVBoxLayout with static_cast,
// so its type has to stay.
QWidget* column(QWidget* parent)
{
    auto* rows = new QWidget(parent);
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return rows;
}

// A title over a caption, leading-aligned.
QWidget* twoLines(const QString& title, const QString& caption, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* lines = new QVBoxLayout(block);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(SettingsStyle::text(title, block));
    lines->addWidget(SettingsStyle::caption(caption, block));
    return block;
}

} // namespace

CheckInsSettingsPage::CheckInsSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsSection* now = addSection(QStringLiteral("Right now"), QStringLiteral("moon.stars"));
    auto* modeRow = new QWidget;
    auto* modeLine = new QHBoxLayout(modeRow);
    modeLine->setContentsMargins(0, 0, 0, 0);
    QLabel* modeLabel = SettingsStyle::text(QStringLiteral("Mode"), modeRow);
    modeLabel->setWordWrap(false);
    m_mode = new QComboBox(modeRow);
    m_mode->setAccessibleName(QStringLiteral("Mode"));
    for (CoachMode mode : CoachModes::allCases())
        m_mode->addItem(CoachModes::displayName(mode), CoachModes::rawValue(mode));
    modeLine->addWidget(modeLabel);
    modeLine->addStretch(1);
    modeLine->addWidget(m_mode);
    now->addRow(modeRow);
    // activated: only the user's choice; the picker shows the stored mode again until the refresh publishes it.
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        const auto mode = CoachModes::fromRawValue(m_mode->itemData(index).toString());
        render();
        if (mode)
            run([mode = *mode](AppCoordinator* c) { return c->setMode(mode); });
    });
    m_currentApp = now->addLabeledRow(QStringLiteral("Current app"), QString());
    now->addCaption(
        QStringLiteral("Modes tell Tobbin what you're up to. Rules stay quiet in the modes you exclude below."));

    SettingsSection* rules = addSection(QStringLiteral("Check-in rules"), QStringLiteral("checklist"));
    // An empty placeholder that holds the section's place; the first render() swaps it for filled
    // rows, as it does with the two containers below.
    m_ruleRows = rules->addRow(column(nullptr));
    auto* newRow = new QWidget;
    auto* newLine = new QHBoxLayout(newRow);
    newLine->setContentsMargins(0, 0, 0, 0);
    newLine->addWidget(
        SettingsStyle::caption(
            QStringLiteral("Rules only ever activate when enabled here or confirmed from a proposal."), newRow),
        1);
    m_newRule = new QPushButton(QStringLiteral("New rule"), newRow);
    newLine->addWidget(m_newRule);
    rules->addRow(newRow);
    connect(m_newRule, &QPushButton::clicked, this, [this] { edit(newRule(m_context.coordinator->context().now())); });

    SettingsSection* contexts = addSection(QStringLiteral("Temporary context"), QStringLiteral("clock.badge"));
    m_contextRows = contexts->addRow(column(nullptr));
    SettingsSection* checkIns = addSection(QStringLiteral("Recent check-ins"), QStringLiteral("bell.badge"));
    m_checkInRows = checkIns->addRow(column(nullptr));
    finish();

    connect(&m_context.coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    connect(&m_context.coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

// Joins the pieces with a middle dot. A rule that watches only firefox for 60 minutes, with a
// cooldown of 120 and no excluded modes, reads "apps: firefox · >60 min · cooldown 120 min";
// excluded modes add a "quiet in" piece before the cooldown.
QString CheckInsSettingsPage::ruleSummary(const AccountabilityRule& rule)
{
    QStringList pieces;
    const RuleTrigger& trigger = rule.trigger;
    if (trigger.kind == RuleTrigger::Kind::application) {
        const QStringList watched = QStringList(trigger.applicationNames) + trigger.bundleIdentifiers + trigger.domains;
        pieces << QStringLiteral("apps: ") + watched.join(QStringLiteral(", "));
    } else {
        pieces << QStringLiteral("category: ") +
                      (trigger.category ? categoryName(*trigger.category) : QStringLiteral("?"));
    }
    pieces << QStringLiteral(">") + QString::number(trigger.thresholdMinutes) + QStringLiteral(" min");
    if (!rule.excludedModes.empty()) {
        QStringList titles;
        for (CoachMode mode : rule.excludedModes)
            titles << CoachModes::displayName(mode);
        pieces << QStringLiteral("quiet in ") + titles.join(QStringLiteral(", "));
    }
    pieces << QStringLiteral("cooldown ") + QString::number(rule.cooldownMinutes) + QStringLiteral(" min");
    return pieces.join(dot);
}

// Starts disabled, so saving the rule unchanged doesn't activate it; the user has to switch it on.
AccountabilityRule CheckInsSettingsPage::newRule(const QDateTime& now)
{
    AccountabilityRule rule;
    rule.id = Uuids::make();
    rule.name = QStringLiteral("New rule");
    rule.enabled = false;
    rule.trigger.kind = RuleTrigger::Kind::application;
    // A browser of this desktop, by its window class; names match regardless of case.
    rule.trigger.applicationNames = {QStringLiteral("firefox")};
    rule.trigger.thresholdMinutes = 60;
    rule.cooldownMinutes = 120;
    rule.responseStyle = InterventionStyle::gentle;
    rule.createdAt = now;
    rule.updatedAt = now;
    return rule;
}

// Picks the largest unit that fits and rounds down: 90 seconds give "1 minute ago", 29 days 29 / 7
// = "4 weeks ago", 364 days 364 / 30 = "12 months ago". The bounds must be tested in ascending
// order, since each test relies on the smaller ranges having returned already.
QString CheckInsSettingsPage::relativePast(const QDateTime& at, const QDateTime& now)
{
    // A moment after `now`, as when the clock was set back, counts as 0 seconds and reads "just
    // now".
    const qint64 seconds = std::max<qint64>(0, at.secsTo(now));
    if (seconds < 60)
        return seconds < 10 ? QStringLiteral("just now") : plural(seconds, "second");
    if (seconds < 3600)
        return plural(seconds / 60, "minute");
    if (seconds < 86400)
        return plural(seconds / 3600, "hour");
    const qint64 days = seconds / 86400;
    if (days == 1)
        return QStringLiteral("yesterday");
    if (days < 7)
        return plural(days, "day");
    if (days < 30)
        return plural(days / 7, "week");
    if (days < 365)
        return plural(days / 30, "month");
    return plural(days / 365, "year");
}

// The commands passed in capture only values such as ids and get the coordinator as an argument,
// so none of them depends on the page or on a row that a refresh may replace meanwhile.
void CheckInsSettingsPage::run(std::function<QCoro::Task<void>(AppCoordinator*)> command)
{
    runOnCoordinator(m_context.coordinator, std::move(command));
}

void CheckInsSettingsPage::showEvent(QShowEvent* event)
{
    SettingsForm::showEvent(event);
    run([](AppCoordinator* c) { return c->refresh(c->context().now()); });
}

void CheckInsSettingsPage::render()
{
    const CoordinatorState& state = m_context.coordinator->state();
    // Setting the index from code doesn't emit activated(), so this sends no mode command. A mode
    // missing from the picker gives -1 and clears the selection.
    m_mode->setCurrentIndex(m_mode->findData(CoachModes::rawValue(state.settingsSnapshot.mode)));
    if (state.currentSession) {
        // Whole minutes, rounded down: 119 seconds show as 1 min.
        const qint64 minutes = qint64(state.currentSession->durationSeconds / 60);
        m_currentApp->setText(state.currentSession->applicationName + QStringLiteral(" — ") + QString::number(minutes) +
                              QStringLiteral(" min"));
    } else {
        m_currentApp->setText(QStringLiteral("none"));
    }
    // m_renderedOnce forces the first pass: an empty published list equals the still empty copy,
    // and the hint for an empty list would not be built. Later, an unchanged list keeps its
    // widgets, and with them keyboard focus.
    if (!m_renderedOnce || state.ruleList != m_shownRules)
        renderRules();
    if (!m_renderedOnce || state.activeContexts != m_shownContexts)
        renderContexts();
    renderCheckIns();
    m_renderedOnce = true;
}

// `old` must sit in its parent's layout. The caller has to store the returned container, since the
// old one is about to be deleted.
QWidget* CheckInsSettingsPage::replaceRows(QWidget* old)
{
    QWidget* group = old->parentWidget();
    QWidget* fresh = column(group);
    // replaceWidget() hands back the layout item of the old widget, which now belongs to the
    // caller; deleting it leaves the widget itself alive.
    delete group->layout()->replaceWidget(old, fresh);
    // Deletion waits for the event loop because a click handler of a button inside may still be
    // running; hiding it at once keeps it from being painted beside its replacement meanwhile.
    old->hide();
    old->deleteLater();
    return fresh;
}

void CheckInsSettingsPage::renderRules()
{
    m_shownRules = m_context.coordinator->state().ruleList;
    m_ruleRows = replaceRows(m_ruleRows);
    auto* rows = static_cast<QVBoxLayout*>(m_ruleRows->layout());
    if (m_shownRules.isEmpty()) {
        rows->addWidget(SettingsStyle::secondaryText(
            QStringLiteral(
                "No rules yet. Ask Tobbin in chat (\u201Cnudge me if I'm on YouTube for over an hour\u201D) or "
                "add one by hand."),
            m_ruleRows));
    }
    for (const AccountabilityRule& rule : std::as_const(m_shownRules)) {
        auto* row = new QWidget(m_ruleRows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* enabled = new QCheckBox(row);
        enabled->setChecked(rule.enabled);
        enabled->setAccessibleName(rule.name);
        const QUuid id = rule.id;
        connect(enabled, &QCheckBox::clicked, this,
                [this, id](bool on) { run([on, id](AppCoordinator* c) { return c->setRuleEnabled(on, id); }); });
        line->addWidget(enabled, 0, Qt::AlignTop);
        line->addWidget(twoLines(rule.name, ruleSummary(rule), row), 1);
        auto* editButton = new QPushButton(QStringLiteral("Edit"), row);
        // Captures the whole rule, so the editor opens with the values this row shows. Toggling
        // and deleting need only the id.
        connect(editButton, &QPushButton::clicked, this, [this, rule] { edit(rule); });
        auto* deleteButton = new QPushButton(QStringLiteral("Delete"), row);
        Theme::markDestructive(deleteButton);
        connect(deleteButton, &QPushButton::clicked, this,
                [this, id] { run([id](AppCoordinator* c) { return c->deleteRule(id); }); });
        line->addWidget(editButton, 0, Qt::AlignVCenter);
        line->addWidget(deleteButton, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
}

void CheckInsSettingsPage::renderContexts()
{
    m_shownContexts = m_context.coordinator->state().activeContexts;
    m_contextRows = replaceRows(m_contextRows);
    auto* rows = static_cast<QVBoxLayout*>(m_contextRows->layout());
    if (m_shownContexts.isEmpty()) {
        rows->addWidget(SettingsStyle::secondaryText(
            QStringLiteral("None right now. Tell Tobbin something like \u201CI'm at the gym until 6\u201D and it "
                           "remembers for a while."),
            m_contextRows));
    }
    const LocaleFormatting* formatting = m_context.coordinator->context().formatting;
    for (const TemporaryContext& context : std::as_const(m_shownContexts)) {
        auto* row = new QWidget(m_contextRows);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // Without a formatter the expiry falls back to local 24-hour time, such as 18:00.
        const QString expiry = formatting ? formatting->time(context.expiresAt)
                                          : context.expiresAt.toLocalTime().toString(QStringLiteral("HH:mm"));
        line->addWidget(twoLines(context.text, QStringLiteral("expires ") + expiry, row), 1);
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        const QUuid id = context.id;
        connect(remove, &QPushButton::clicked, this,
                [this, id] { run([id](AppCoordinator* c) { return c->removeContext(id); }); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
}

void CheckInsSettingsPage::renderCheckIns()
{
    const QList<InterventionRecord>& records = m_context.coordinator->state().recentInterventions;
    // Relative times move on with the clock, so they are written afresh on each refresh.
    m_shownCheckIns = records;
    m_checkInRows = replaceRows(m_checkInRows);
    auto* rows = static_cast<QVBoxLayout*>(m_checkInRows->layout());
    if (records.isEmpty())
        rows->addWidget(SettingsStyle::secondaryText(QStringLiteral("None yet"), m_checkInRows));
    // Read once, so all rows are measured against the same moment.
    const QDateTime now = m_context.coordinator->context().now();
    for (const InterventionRecord& record : records) {
        QString when = relativePast(record.firedAt, now);
        // The outcome is optional; a record without one shows only its age.
        if (record.outcome)
            when += dot + InterventionOutcomes::rawValue(*record.outcome);
        rows->addWidget(twoLines(record.message, when, m_checkInRows));
    }
}

void CheckInsSettingsPage::edit(const AccountabilityRule& rule)
{
    // One editor at a time: a second call while a sheet is open is ignored. m_editor is a QPointer
    // and turns null when the editor is deleted, which opens the way for the next.
    if (m_editor)
        return;
    m_editingRule = rule;
    QPointer<CheckInsSettingsPage> self(this);
    auto* editor = new RuleEditorView(
        rule,
        [self](const AccountabilityRule& edited) {
            if (!self)
                return;
            self->run([edited](AppCoordinator* c) { return c->saveRule(edited); });
            self->m_editingRule.reset();
        },
        [self] {
            if (self)
                self->m_editingRule.reset();
        },
        this);
    // Closing has to delete the editor: if it were only hidden, m_editor would stay set and later
    // calls of edit() would return early.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_editor = editor;
    SettingsSheet::present(editor, this, m_context.coordinator);
}
