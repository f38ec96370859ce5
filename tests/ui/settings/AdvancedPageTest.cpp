#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "chat/ChatService.h"
#include "coordinator/DiagnosticsBuilder.h"
#include "coordinator/LocaleFormatting.h"
#include "memory/MemoryInspectorView.h"
#include "memory/PeriodSummaryStore.h"
#include "settings/AdvancedSettingsPage.h"
#include "settings/AdvancedStepperRow.h"
#include "settings/DiagnosticsSections.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsForm.h"
#include "util/Log.h"
#include "SettingsFixture.h"

namespace {

class AdvancedPageTest : public SettingsFixture
{
protected:
    // Opens the window on the given settings and selects the Advanced category. It reports a wrong
    // page type with EXPECT because ASSERT can only be used in functions returning void, so after
    // a failure the caller receives null.
    AdvancedSettingsPage* openAdvanced(const QByteArray& settingsJson = {})
    {
        openWindow(settingsJson);
        auto* page = qobject_cast<AdvancedSettingsPage*>(select(SettingsCategory::advanced));
        EXPECT_NE(page, nullptr);
        return page;
    }

    // Blocks until the coordinator's refresh coroutine has finished, so a test can check the page
    // on its next line.
    void refresh() { QCoro::waitFor(coordinator->refresh(clock.now())); }

    // The texts of the labels under `root`: those on screen, or all of them.
    static QStringList shownTexts(QWidget* root, bool hiddenToo = false)
    {
        QStringList texts;
        // Only QLabel texts are collected; captions of buttons and check boxes are not.
        // isVisibleTo(root) looks at hiding between the label and root, so the answer does not
        // depend on whether root itself is on screen.
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (hiddenToo || label->isVisibleTo(root))
                texts << label->text();
        }
        return texts;
    }

    // The widgets of a kind under `root` that are on screen (replaced rows linger until deleted).
    template <typename T> static QList<T*> shown(QWidget* root)
    {
        QList<T*> widgets;
        for (T* widget : root->findChildren<T*>()) {
            if (widget->isVisibleTo(root))
                widgets << widget;
        }
        return widgets;
    }

    // Reads the accessible names of the visible check boxes, which gives one name per source row
    // in the order shown.
    static QStringList sourceNames(AdvancedSettingsPage* page)
    {
        QStringList names;
        for (const QCheckBox* box : shown<QCheckBox>(page->sourceRows()))
            names << box->accessibleName();
        return names;
    }
};

// Runs the same presses against all four rows: both limits, values beyond them, and a press made
// while the page is behind the store.
TEST_F(AdvancedPageTest, SteppersMoveByTheirStepStayInTheirRangeAndWriteOnlyTheirOwnKey)
{
    struct Case
    {
        // A pointer to member lets one loop body read and write whichever setting the row edits,
        // through s.*c.field.
        qint64 AppSettings::*field;
        qint64 minimum;
        qint64 maximum;
        qint64 step;
        QString shownAtMinimum;
    };
    const Case cases[] = {
        {&AppSettings::canvasSyncIntervalMinutes, 15, 360, 15, "Canvas sync: every 15 min"},
        {&AppSettings::calendarSyncIntervalMinutes, 15, 360, 15, "Calendar sync: every 15 min"},
        {&AppSettings::canvasDeadlineReminderHours, 6, 72, 6, "Deadline check-ins: due within 6 h"},
        {&AppSettings::cloudSyncIntervalMinutes, 5, 360, 5, "Cloud sync: every 5 min"},
    };
    AdvancedSettingsPage* page = openAdvanced();
    // Must stop the test on a mismatch, since the loop pairs cases[row] with the page's row at the
    // same index. The order of the table is therefore the order of the rows on the page.
    ASSERT_EQ(page->stepperRows().size(), 4);
    for (int row = 0; row < 4; ++row) {
        const Case& c = cases[row];
        AdvancedStepperRow* stepper = page->stepperRows().at(row);
        // Names the row in every failure message, because all four share the same assertions.
        SCOPED_TRACE(c.shownAtMinimum.toStdString());
        // Changes the setting and then refreshes, so that the stepper starts its next press from
        // this value.
        const auto storeAndShow = [&](qint64 value) {
            coordinator->settings().update([&](AppSettings& s) { s.*c.field = value; });
            refresh();
        };
        // Waits for the settings write before the caller reads stored(). A failing ASSERT here
        // leaves only the lambda, and the test carries on.
        const auto press = [&](QToolButton* arrow) {
            arrow->click();
            ASSERT_TRUE(writesDone());
        };

        storeAndShow(c.minimum);
        EXPECT_EQ(stepper->label()->text(), c.shownAtMinimum);
        press(stepper->decrementButton());
        EXPECT_EQ(stored().*c.field, c.minimum);
        // The press before this one tried to go below the minimum and must have left the value
        // there, so one step up gives exactly minimum plus step: 15 + 15 = 30 for Canvas sync.
        press(stepper->incrementButton());
        EXPECT_EQ(stored().*c.field, c.minimum + c.step);
        EXPECT_EQ(snapshot().*c.field, c.minimum + c.step);

        storeAndShow(c.maximum);
        press(stepper->incrementButton());
        EXPECT_EQ(stored().*c.field, c.maximum);
        // A hand-edited value outside the range comes back inside it.
        storeAndShow(c.maximum + 1000);
        // For Canvas sync the value is 1360, and one step down would be 1345, still above 360. The
        // press therefore lands on the maximum itself and not one step below it.
        press(stepper->decrementButton());
        EXPECT_EQ(stored().*c.field, c.maximum);
        storeAndShow(c.minimum - 1);
        // Starts one below the minimum, 14 for Canvas sync, and a press downwards must still bring
        // the value up to 15.
        press(stepper->decrementButton());
        EXPECT_EQ(stored().*c.field, c.minimum);

        // A change made elsewhere (in chat) that the page has not seen yet survives the press.
        coordinator->settings().update([](AppSettings& s) {
            s.cloudSyncEnabled = true;
            s.companionPersona = CompanionPersona::deadpanRoommate;
        });
        // There was no refresh since the update above, so the page still holds the old snapshot.
        // The press may write its own key only; writing the whole snapshot back would undo the two
        // other changes.
        press(stepper->incrementButton());
        EXPECT_EQ(stored().*c.field, c.minimum + c.step);
        EXPECT_TRUE(stored().cloudSyncEnabled);
        EXPECT_EQ(stored().companionPersona, CompanionPersona::deadpanRoommate);
        // Puts both values back, so that the next row's checks cannot pass on what this row left
        // behind.
        coordinator->settings().update([](AppSettings& s) {
            s.cloudSyncEnabled = false;
            s.companionPersona = CompanionPersona::classic;
        });
    }
    // The file holds each row's last value.
    const QByteArray file = data.read(QStringLiteral("settings.json"));
    // The last press on each row went one step up from its minimum: 6 + 6 = 12 hours and 5 + 5 =
    // 10 minutes.
    EXPECT_TRUE(file.contains("\"canvasDeadlineReminderHours\": 12")) << file.toStdString();
    EXPECT_TRUE(file.contains("\"cloudSyncIntervalMinutes\": 10")) << file.toStdString();
}

TEST_F(AdvancedPageTest, DiagnosticsShowThePlaceholdersBeforeTheFirstRefresh)
{
    // Builds the coordinator without a window and never refreshes it before the first checks, so
    // the sections show the record's initial values.
    makeCoordinator();
    DiagnosticsSections sections(coordinator.get());
    const std::pair<const char*, const char*> rows[] = {
        {"Frontmost app", "unknown"},
        {"Session duration", "none"},
        {"Mode", "unknown"},
        {"Observation paused", "no"},
        {"Main", "unknown"},
        {"Vision", "unknown"},
        {"Librarian", "unknown"},
        {"API key", "unknown"},
        {"Last API error", "none"},
        {"Usage", "unknown"},
        {"Resident tokens (est.)", "0"},
        {"Last librarian run", "never"},
        {"Daily session", "none · unknown · 0 turns"},
        {"Migration", "unknown"},
        {"Screen capture", "unknown"},
        {"Accessibility", "unknown"},
        {"Latest daily summary", "none"},
        {"Last rollover", "never"},
        {"Total tool calls", "0"},
        {"Canvas", "disabled"},
        {"App data sources", "none"},
        {"Calendar & Reminders", "disabled"},
        {"Cloud sync", "disabled"},
    };
    for (const auto& [label, shown] : rows)
        EXPECT_EQ(sections.value(QString::fromUtf8(label))->text(), QString::fromUtf8(shown)) << label;
    // Takes every label in the column, visible or not, so a line left over from an earlier rebuild
    // would make the comparisons fail.
    const auto lines = [](QWidget* column) {
        QStringList texts;
        for (const QLabel* label : column->findChildren<QLabel*>())
            texts << label->text();
        return texts;
    };
    EXPECT_EQ(lines(sections.ruleLines()), QStringList{"No rules"});
    EXPECT_EQ(lines(sections.contextLines()), QStringList{"None"});
    EXPECT_EQ(sections.lastCheckIn()->text(), QStringLiteral("none"));
    ASSERT_EQ(sections.sections().size(), 8);
    EXPECT_EQ(sections.sections().first()->header()->title(), QStringLiteral("Diagnostics — live state"));
    EXPECT_EQ(sections.sections().last()->header()->title(), QStringLiteral("Diagnostics — last check-in"));

    // A record with lines: cooldowns follow the "No rules" line in caption size; numbers are not grouped.
    DiagnosticsInfo& info = coordinator->state().diagnostics;
    // Edits the live record in place. The checks after announce() do not wait, so the labels have
    // to be up to date by the time it returns.
    info.observationPaused = true;
    info.cooldowns = {QStringLiteral("Gym: last fired 9:00")};
    info.temporaryContexts = {QStringLiteral("at the gym (expires 18:00)")};
    info.memoryTokenEstimate = 12345;
    info.totalToolCalls = 1234567;
    coordinator->state().announce();
    EXPECT_EQ(sections.value(QStringLiteral("Observation paused"))->text(), QStringLiteral("yes"));
    EXPECT_EQ(sections.value(QStringLiteral("Resident tokens (est.)"))->text(), QStringLiteral("12345"));
    EXPECT_EQ(sections.value(QStringLiteral("Total tool calls"))->text(), QStringLiteral("1234567"));
    const QList<QLabel*> ruleLabels = sections.ruleLines()->findChildren<QLabel*>();
    // Guards the indexing below. The cooldown is added after "No rules" and does not replace it,
    // because there are still no matching rules.
    ASSERT_EQ(ruleLabels.size(), 2);
    EXPECT_EQ(ruleLabels[0]->text(), QStringLiteral("No rules"));
    EXPECT_EQ(ruleLabels[1]->text(), QStringLiteral("Gym: last fired 9:00"));
    EXPECT_LT(ruleLabels[1]->font().pointSizeF(), ruleLabels[0]->font().pointSizeF());
    EXPECT_EQ(lines(sections.contextLines()), QStringList{"at the gym (expires 18:00)"});

    // "Refresh" replaces the record with a fresh one.
    sections.refreshButton()->click();
    // The click does not wait for the new record, so the test polls for a value that the
    // placeholder "unknown" cannot satisfy. The context set by hand above is gone with the old
    // record.
    EXPECT_TRUE(waitUntil([&] { return sections.value(QStringLiteral("Mode"))->text() == "Open-ended"; }));
    EXPECT_EQ(lines(sections.contextLines()), QStringList{"None"});
}

// A summary cut for its row says so, and a long unbroken word (a token, a path) wraps within the window instead of
// pushing every value past its right edge.
TEST_F(AdvancedPageTest, DiagnosticsTextsStayInTheWindowAndSayWhereTheyAreCut)
{
    AdvancedSettingsPage* page = openAdvanced();
    PeriodSummary daily;
    daily.id = QUuid::createUuid();
    daily.periodType = PeriodType::day;
    daily.startDate = clock.now().addDays(-1);
    daily.endDate = clock.now();
    daily.createdAt = clock.now();
    daily.summary = QStringLiteral("Studied the cell cycle for the biology exam, then planned the chemistry lab report "
                                   "and called home.");
    coordinator->summaries().add(daily);
    refresh();
    const DiagnosticsSections& sections = *page->diagnostics();
    const QString summary = sections.value(QStringLiteral("Latest daily summary"))->text();
    // Only the end of the text is compared, which leaves the part before the colon free. The
    // summary has 99 characters, so the cut after 80 falls inside a word: "the chemistry lab
    // repo…".
    EXPECT_TRUE(summary.endsWith(QStringLiteral(": ") + daily.summary.left(80) + QStringLiteral("…")))
        << summary.toStdString();

    // With no spaces in 304 characters, ordinary word wrapping finds nowhere to break the token.
    const QString token = QStringLiteral("tok_") + QString(300, QLatin1Char('x'));
    const QString rule = QStringLiteral("Rule_") + QString(200, QLatin1Char('y')) + QStringLiteral(": noMatch");
    // The long texts go in after refresh(), so that the refresh cannot replace them with real
    // values.
    DiagnosticsInfo& info = coordinator->state().diagnostics;
    info.lastAPIError = QStringLiteral("API error 401: bad key ") + token;
    info.matchingRules = {rule};
    coordinator->state().announce();

    // Every line of the error and of the summary comes on screen once the rows have grown to hold them.
    const QLabel* error = sections.value(QStringLiteral("Last API error"));
    const QLabel* summaryRow = sections.value(QStringLiteral("Latest daily summary"));
    // Row heights settle only as the event loop handles layout, so the test waits until each label
    // is at least as tall as its text needs at its current width.
    ASSERT_TRUE(waitUntil([&] {
        return error->height() >= error->heightForWidth(error->width()) &&
               summaryRow->height() >= summaryRow->heightForWidth(summaryRow->width());
    }));
    EXPECT_GT(error->height(), 3 * error->fontMetrics().height()) << "the token wraps over several lines";
    // The label may add line breaks to split the long word, so these are taken out before
    // comparing. Any other difference, such as a cut or an added hyphen, fails.
    EXPECT_EQ(error->text().remove(QLatin1Char('\n')), info.lastAPIError) << "all of it shows";
    // Maps the point just past the widget's last pixel into window coordinates. An edge equal to
    // the window's width therefore still fits, and only a larger one counts as outside.
    const auto rightEdge = [&](const QWidget* widget) {
        return widget->mapTo(window.get(), QPoint(widget->width(), 0)).x();
    };
    // Collects the offending labels' first 40 characters instead of a count, so a failure prints
    // which texts stick out.
    QStringList outside;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window.get()) && rightEdge(label) > window->width())
            outside << label->text().left(40);
    }
    EXPECT_EQ(outside, QStringList());
}

// Provokes a real error that contains both secrets, then searches the whole page for them.
TEST_F(AdvancedPageTest, NoSecretShowsInFullAndNoErrorLineEchoesOne)
{
    // Four characters is the shortest key that may show anything: a quarter of four is one, hence
    // the "…9" expected below.
    const QString mainKey = QStringLiteral("k3y9");
    const QString canvasToken = QStringLiteral("canvas-token-SECRET-5678");
    // The coordinator is built here and before the window opens, because the model key has to be
    // in its environment from the start.
    AppCoordinatorOptions options = loopbackCoordinatorOptions(data.path(), server.baseUrl().toString(), &clock);
    options.environment->insert(QStringLiteral("MAIN_MODEL_ID"), QStringLiteral("test-model"));
    options.environment->insert(QStringLiteral("MAIN_MODEL_API_KEY"), mainKey);
    coordinator = std::make_unique<AppCoordinator>(options);
    coordinator->settings().setCanvasAPIToken(canvasToken);
    // The provider's refusal quotes both secrets back.
    server.setHandler([&](const FakeRequest&) -> std::optional<FakeResponse> {
        return FakeResponse::withStatus(401,
                                        "invalid key " + mainKey.toUtf8() + " (canvas " + canvasToken.toUtf8() + ")");
    });
    coordinator->chat().submit(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return coordinator->chat().lastError().has_value(); }));

    AdvancedSettingsPage* page = openAdvanced();
    // "none" is the placeholder for no error, so any other text means the refusal has reached the
    // diagnostics record.
    ASSERT_TRUE(waitUntil([&] { return coordinator->state().diagnostics.lastAPIError != "none"; }));
    // The key and error rows are checked after a further refresh, so the redaction has to hold in
    // the rebuilt record too.
    refresh();
    EXPECT_EQ(page->diagnostics()->value(QStringLiteral("API key"))->text(), QStringLiteral("dev env key set (…9)"));
    EXPECT_TRUE(page->diagnostics()->value(QStringLiteral("Last API error"))->text().contains("[redacted]"));
    // Passing true includes hidden labels, so a secret held in a label that is not on screen fails
    // as well.
    for (const QString& text : shownTexts(page, true)) {
        EXPECT_FALSE(text.contains(mainKey)) << text.toStdString();
        EXPECT_FALSE(text.contains(canvasToken)) << text.toStdString();
    }

    // What a key may show: four characters at most, never more than a quarter of it.
    const std::pair<QString, QString> tails[] = {
        {"", ""}, {"abc", ""}, {"abcd", "d"}, {"abcdefgh", "gh"}, {"sk-main-secret-key-WXYZ", "WXYZ"}};
    // The tail is a quarter of the length rounded down, capped at four: 3 characters give 0, 4
    // give 1, 8 give 2, and 23 give 5, which the cap brings down to 4.
    for (const auto& [key, tail] : tails)
        EXPECT_EQ(DiagnosticsBuilder::keyTail(key), tail) << key.toStdString();
}

// Takes the export through a cancelled panel, a failing write and a successful one, in that order,
// so the last step can show that an old error is cleared.
TEST_F(AdvancedPageTest, AFailedExportIsLoggedAndSaidWhileACancelledOneSaysNothing)
{
    AdvancedSettingsPage* page = openAdvanced();
    // Has to exist before the failing export, since it is what collects the log line checked
    // further down.
    LogCapture log;

    // An empty answer stands for a cancelled panel. The suggested file name is still recorded,
    // because the panel was asked.
    panels->answer.reset();
    QCoro::waitFor(page->exportMemory());
    EXPECT_EQ(panels->suggestedName, QStringLiteral("tobbin-buddy-memory.txt"));
    EXPECT_FALSE(page->exportError()->isVisibleTo(page));

    // A folder stands where the file should go.
    QDir(data.path()).mkdir(QStringLiteral("taken"));
    panels->answer = data.file(QStringLiteral("taken"));
    // A click gives the test no task to wait on, unlike exportMemory(), so it polls for the error
    // line. Only the start of the message is compared; the reason after the last colon is left
    // open.
    page->exportButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page->exportError()->isVisibleTo(page); }));
    EXPECT_TRUE(page->exportError()->text().startsWith(QStringLiteral("Couldn't export memory to ") +
                                                       data.file(QStringLiteral("taken")) + QStringLiteral(": ")))
        << page->exportError()->text().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("failed to export memory: ")));

    // The next export that succeeds clears the line and writes the coordinator's text unchanged.
    panels->answer = data.file(QStringLiteral("export.txt"));
    QCoro::waitFor(page->exportMemory());
    EXPECT_FALSE(page->exportError()->isVisibleTo(page));
    EXPECT_EQ(QString::fromUtf8(data.read(QStringLiteral("export.txt"))), coordinator->exportMemoryText());
}

// Follows one list of sources through adding, switching off and removing, with each step building
// on the list the previous one left.
TEST_F(AdvancedPageTest, SourcesAreAddedRemovedAndToggledOneByOne)
{
    AdvancedSettingsPage* page = openAdvanced();
    EXPECT_TRUE(sourceNames(page).isEmpty());
    QDir(data.path()).mkdir(QStringLiteral("notes"));
    panels->answer = data.file(QStringLiteral("notes"));
    // Two clicks add the same folder twice on purpose. Duplicates are allowed, and only the id
    // tells such sources apart, so name and path cannot serve as a key.
    page->addSourceButton()->click();
    page->addSourceButton()->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(panels->prompt, QStringLiteral("Add source"));
    QList<AppDataSource> sources = stored().appDataSources;
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[0].rootPath, sources[1].rootPath);
    EXPECT_NE(sources[0].id, sources[1].id);
    EXPECT_EQ(sources[0].name, QStringLiteral("notes"));
    EXPECT_TRUE(sources[0].enabled);
    EXPECT_EQ(sourceNames(page), (QStringList{"notes", "notes"}));

    // A source added in chat, behind the page's back, survives switching another source off.
    AppDataSource fromChat{QUuid::createUuid(), QStringLiteral("home"), QStringLiteral("~/docs"), true};
    coordinator->settings().update([&](AppSettings& s) { s.appDataSources.append(fromChat); });
    // The page still shows two rows while the store holds three sources. The press must change the
    // one source in the stored list; writing back the page's own two would drop the third.
    shown<QCheckBox>(page->sourceRows()).first()->click();
    ASSERT_TRUE(writesDone());
    sources = stored().appDataSources;
    ASSERT_EQ(sources.size(), 3);
    EXPECT_FALSE(sources[0].enabled);
    EXPECT_EQ(sources[2], fromChat);
    // Its "~" is written out on screen and kept in the file.
    EXPECT_TRUE(shownTexts(page->sourceRows()).contains(QDir::homePath() + QStringLiteral("/docs")));

    // The trash button removes one row at once, without asking.
    QToolButton* trash = shown<QToolButton>(page->sourceRows()).at(1);
    // Index 1 is the second "notes" row. Afterwards the list holds the switched-off "notes" and
    // the source from chat, which moves from index 2 to 1.
    trash->click();
    ASSERT_TRUE(writesDone());
    sources = stored().appDataSources;
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[1], fromChat);
    EXPECT_TRUE(data.read(QStringLiteral("settings.json")).contains("~/docs"));

    // A cancelled panel adds nothing.
    panels->answer.reset();
    page->addSourceButton()->click();
    // Checked straight after the click, without waiting: a cancelled panel must not even queue a
    // write.
    EXPECT_EQ(state().pendingWrites(), 0);
    EXPECT_EQ(stored().appDataSources.size(), 2);
}

// Writes the published state by hand and announces it, so the rows are tested without a real
// session or a real permission.
TEST_F(AdvancedPageTest, SessionMemoryAndPermissionRowsFollowTheSnapshot)
{
    AdvancedSettingsPage* page = openAdvanced();
    CoordinatorState& published = coordinator->state();
    DailySession active;
    active.id = QUuid::createUuid();
    active.dayKey = QStringLiteral("2025-03-09");
    active.startedAt = QDateTime(QDate(2025, 3, 9), QTime(8, 30), QTimeZone::utc());
    active.turnCount = 1;
    // The copy has no summary, which is why no "Yesterday" row is expected at first.
    DailySession previous = active;
    previous.dayKey = QStringLiteral("2025-03-08");
    published.activeDailySession = active;
    published.previousDailySession = previous;
    // Lies above the cap of 10000 named in the same row, and is expected as it stands, neither
    // limited nor grouped.
    published.memoryTokenEstimate = 12345;
    published.accessibilityGranted = false;
    published.announce();
    // Formats the time with the coordinator's own formatter, so the expected text follows the same
    // locale and time zone as the page.
    const QString time = coordinator->context().formatting->time(active.startedAt);
    QStringList texts = shownTexts(page->sessionRows());
    EXPECT_TRUE(texts.contains(QStringLiteral("2025-03-09, started ") + time + QStringLiteral(" · 1 turns")))
        << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Yesterday (2025-03-08)")));
    EXPECT_EQ(page->residentMemory()->text(), QStringLiteral("≈ 12345 tokens (soft 6000, cap 10000)"));
    EXPECT_EQ(page->accessibility()->text(), QStringLiteral("not granted (optional, never requested)"));

    // An empty summary counts as present; without an active session there is no "Session" row.
    published.activeDailySession.reset();
    published.previousDailySession->summary = QString();
    published.accessibilityGranted = true;
    published.announce();
    texts = shownTexts(page->sessionRows());
    // Compares the whole list, which proves that the "Session" row is gone and that the empty
    // summary still has its own label.
    EXPECT_EQ(texts, (QStringList{"Yesterday (2025-03-08)", ""}));
    EXPECT_EQ(page->accessibility()->text(), QStringLiteral("granted (optional, unused)"));
}

TEST_F(AdvancedPageTest, TheInspectorOpensAsASheetAndClosesItself)
{
    AdvancedSettingsPage* page = openAdvanced();
    page->inspectorButton()->click();
    ASSERT_NE(page->inspector(), nullptr);
    EXPECT_TRUE(page->showInspector());
    EXPECT_TRUE(page->inspector()->isVisible());
    EXPECT_EQ(page->inspector()->windowModality(), Qt::WindowModal);
    EXPECT_GE(page->inspector()->minimumWidth(), 640);
    EXPECT_GE(page->inspector()->minimumHeight(), 520);
    // Rejecting the dialog must reset the page's flag at once. The dialog object itself may go
    // later, so the test waits for the page's pointer to become null.
    page->inspector()->reject();
    EXPECT_FALSE(page->showInspector());
    EXPECT_TRUE(waitUntil([&] { return page->inspector() == nullptr; }));
}

} // namespace
