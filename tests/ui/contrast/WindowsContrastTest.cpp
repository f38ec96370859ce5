/*
 * Measures the contrast of the application's windows from screenshots, once for each pairing of a
 * theme and an accent. The fixture seeds a note, a meeting, a rule proposal and a failing chat
 * reply, so that the windows have rows, cards and an error to draw. The test then opens the
 * windows one after another, waits for each to settle and hands it to ScreenReader, which walks
 * the widgets and collects readings. Nothing is judged while windows are being read: the readings
 * pile up in one reader, and expectReadable compares them with their limits at the end.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>

#include "blocks/DarorBanner.h"
#include "chat/ChatInputView.h"
#include "chat/ChatOverlayView.h"
#include "chat/ChatTextEditor.h"
#include "chat/ChatView.h"
#include "chat/ProposalCard.h"
#include "chat/ProposalManager.h"
#include "checkins/RuleStore.h"
#include "meetings/MeetingNotesSheet.h"
#include "meetings/MeetingNotesStore.h"
#include "memes/MemeLibraryEditorView.h"
#include "memory/CorrectNoteSheet.h"
#include "memory/MemoryInspectorView.h"
#include "memory/MemoryListModel.h"
#include "memory/MemoryListView.h"
#include "memory/MemoryReviewView.h"
#include "memory/MemoryStore.h"
#include "settings/CalendarAccessDialog.h"
#include "settings/CheckInsSettingsPage.h"
#include "settings/CompanionSettingsPage.h"
#include "settings/MemoryPrivacySettingsPage.h"
#include "settings/SettingsCategory.h"
#include "setup/SetupAssistantView.h"
#include "support/Contrast.h"
#include "support/ScriptedPanels.h"
#include "theme/Theme.h"
#include "util/MonotonicClock.h"
#include "ui/chat/ChatViewsFixture.h"
#include "ui/memory/MemoryWindowsFixture.h"
#include "ui/settings/SettingsFixture.h"

namespace {

using Contrast::dominant;
using Contrast::farthest;
using Contrast::ratio;

// One measurement: the contrast found, the least that is accepted, and a description that
// identifies the window and widget in a failure message.
struct Reading
{
    QString what;
    double ratio;
    double needed;
};

// Reads the windows as they are drawn: every text against what is right behind it (4.5:1, large headings 3:1) and
// every control's edge and state against what surrounds it (3:1). Scrolled content is read whole.
class ScreenReader
{
public:
    void read(const QWidget* window, const QString& name) { readTree(window, name); }

    const QList<Reading>& readings() const { return m_readings; }
    // Lines that should be hairlines and are not.
    const QStringList& brightDividers() const { return m_brightDividers; }

private:
    // Maps a widget into the coordinates of the root that was photographed, since the samplers
    // below all work on that one picture.
    static QRect areaOf(const QWidget* widget, const QWidget* root)
    {
        return QRect(widget->mapTo(root, QPoint(0, 0)), widget->size());
    }

    void add(const QString& what, double value, double needed) { m_readings.append({what, value, needed}); }

    // Takes the commonest colour in the area as the background and the colour farthest from it as
    // the ink. Antialiased pixels lie between the two, so they don't lower the reading. Areas
    // under two pixels either way are skipped.
    void text(const QImage& shot, const QRect& area, const QString& what, double needed)
    {
        if (area.width() < 2 || area.height() < 2)
            return;
        const QColor behind = dominant(shot, area);
        const QColor ink = farthest(shot, area, behind);
        add(what + QStringLiteral(" (%1 on %2)").arg(ink.name(), behind.name()), ratio(ink, behind), needed);
    }

    // Sizes are judged against the application's font. With a base of 10 points, text counts as
    // large from 14 points, or from 11.5 when bold. A font set in pixels reports a point size of
    // -1 and so falls under the stricter limit.
    static bool isLarge(const QFont& font)
    {
        const double base = QApplication::font().pointSizeF();
        return font.pointSizeF() >= base * 1.4 || (font.bold() && font.pointSizeF() >= base * 1.15);
    }

    // A button the style draws: its fill may be a gradient, so the text is read against every shade of it.
    void styledButton(const QImage& shot, const QRect& area, const QString& what)
    {
        // The inset keeps the frame and its rounded corners out of the sample, so that the border
        // isn't taken for the ink.
        const QRect inner = area.adjusted(2, 3, -2, -3);
        if (inner.width() < 4 || inner.height() < 2)
            return;
        const QColor ink = farthest(shot, inner, dominant(shot, inner));
        // The column just inside the frame, left of the text.
        QColor worst = ink;
        // Looks for the shade of the fill closest to the ink. `worst` starts as the ink itself to
        // mean that no shade has been taken yet; the ink's contrast with itself is the lowest
        // possible, so without the first test no shade would ever replace it.
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            const QColor shade = QColor::fromRgb(shot.pixel(inner.left(), y));
            if (worst == ink || ratio(ink, shade) < ratio(ink, worst))
                worst = shade;
        }
        add(what + QStringLiteral(" (%1 on %2)").arg(ink.name(), worst.name()), ratio(ink, worst), 4.5);
    }

    // The outline of a check box or radio button against the colour it sits on.
    void indicator(const QImage& shot, const QAbstractButton* box, const QRect& area, const QString& what)
    {
        // The style decides how wide the box is. It is taken as a square at the left, centred
        // vertically: in an area 20 pixels high, a 14-pixel box starts 3 pixels down.
        const int side = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box);
        const QRect mark(area.left(), area.top() + (area.height() - side) / 2, side, side);
        const QColor behind = dominant(shot, area.adjusted(side + 2, 0, 0, 0));
        // A strip two pixels wide, halfway down the left side. That is where a round radio button
        // touches its bounding square, so the same sample works for both shapes.
        const QColor edge = farthest(shot, QRect(mark.left(), mark.center().y() - 2, 2, 5), behind);
        add(what + QStringLiteral(" (box)"), ratio(edge, behind), 3.0);
    }

    // A chosen segment, card or toggle button: its edge stands out from what is above it.
    void chosen(const QImage& shot, const QRect& area, const QString& what)
    {
        // The sample above needs three rows. For a top at 10 it reads rows 7 and 8 and leaves out
        // row 9, where the edge may blend into its surroundings; the edge itself is sought in rows
        // 10 to 12.
        if (area.top() < 3)
            return;
        const QColor above = dominant(shot, QRect(area.left() + 4, area.top() - 3, area.width() - 8, 2));
        const QColor edge = farthest(shot, QRect(area.center().x() - 2, area.top(), 5, 3), above);
        add(what + QStringLiteral(" (chosen: %1 under %2)").arg(edge.name(), above.name()), ratio(edge, above), 3.0);
    }

    // The edge that shows where a field, a box or a button is, against what surrounds it: the control's two outer
    // columns halfway down, against the colour just left of it (a card or the window).
    void edge(const QImage& shot, const QRect& area, const QString& what)
    {
        // Without three columns to the left there is nothing to compare with. For a left side at
        // 20, columns 17 and 18 give the surroundings and columns 20 and 21 the edge. Sampling
        // halfway down keeps clear of rounded corners.
        if (area.left() < 3 || area.height() < 8)
            return;
        const QColor around = dominant(shot, QRect(area.left() - 3, area.top() + 2, 2, area.height() - 4));
        const QColor line = farthest(shot, QRect(area.left(), area.center().y() - 2, 2, 5), around);
        add(what + QStringLiteral(" (edge: %1 on %2)").arg(line.name(), around.name()), ratio(line, around), 3.0);
    }

    void scrollBar(const QImage& shot, const QScrollBar* bar, const QRect& area, const QString& what)
    {
        // With an empty range there is nothing to scroll, and so no handle to look for.
        if (bar->maximum() <= bar->minimum())
            return;
        const bool vertical = bar->orientation() == Qt::Vertical;
        // Cuts off each end by the bar's thickness plus two pixels, to leave out any arrow
        // buttons. A bar 12 wide and 200 high loses 14 pixels at both ends, which leaves a line of
        // 172.
        const int cap = (vertical ? area.width() : area.height()) + 2;
        const QRect line = vertical ? QRect(area.center().x(), area.top() + cap, 1, area.height() - 2 * cap)
                                    : QRect(area.left() + cap, area.center().y(), area.width() - 2 * cap, 1);
        // The line is one pixel thick and runs along the middle, so it crosses both track and
        // handle. Whichever covers more of it counts as the track, and the other is compared with
        // it.
        const QColor track = dominant(shot, line);
        add(what + QStringLiteral(" (scroll handle)"), ratio(farthest(shot, line, track), track), 3.0);
    }

    void list(const QImage& shot, const QListWidget* list, const QWidget* root, const QString& name)
    {
        // Item rectangles are relative to the viewport, not to the list with its frame, so the
        // offset is taken from the viewport.
        const QPoint origin = list->viewport()->mapTo(root, QPoint(0, 0));
        QColor selected;
        QColor other;
        for (int row = 0; row < list->count(); ++row) {
            const QRect rect = list->visualItemRect(list->item(row)).translated(origin);
            // Past the icon.
            const QRect words = rect.adjusted(list->iconSize().width() + 8, 0, 0, 0);
            text(shot, words, name + QStringLiteral(": row ") + list->item(row)->text(), 4.5);
            (list->item(row)->isSelected() ? selected : other) = dominant(shot, words);
        }
        // Both colours stay invalid until a row of their kind has been seen. A list with no
        // selection, or with nothing but selected rows, has no pair to compare.
        if (selected.isValid() && other.isValid())
            add(name + QStringLiteral(": selected row"), ratio(selected, other), 3.0);
    }

    // The rows of a memory list: the colours its delegate draws in, and its buttons as drawn.
    void memoryList(const QImage& shot, const MemoryListView* view, const QWidget* root, const QString& name)
    {
        const MemoryRowDelegate::Colors c = view->rowColors();
        // The selection colour may be translucent, so it is laid over the background first to get
        // the colour the user actually sees.
        const QColor selected = Contrast::over(c.selected, c.background);
        add(name + QStringLiteral(" rows: text"), ratio(c.text, c.background), 4.5);
        add(name + QStringLiteral(" rows: secondary"), ratio(c.secondary, c.background), 4.5);
        add(name + QStringLiteral(" selected: text"), ratio(c.text, selected), 4.5);
        add(name + QStringLiteral(" selected: secondary"), ratio(c.secondary, selected), 4.5);
        add(name + QStringLiteral(" rows: chevron"), ratio(c.chevron, c.background), 3.0);
        const QPoint origin = view->viewport()->mapTo(root, QPoint(0, 0));
        // The picture holds only what the viewport shows. Buttons scrolled out of it, or cut by
        // its border, are left out below, since their rectangles would cover pixels of something
        // else.
        const QRect shown(origin, view->viewport()->size());
        const MemoryListModel* model = view->memoryModel();
        // A std::function, because the lambda calls itself to go down into the children of each
        // row.
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < model->rowCount(parent); ++r) {
                const QModelIndex index = model->index(r, 0, parent);
                for (const MemoryRowButton& button : model->rowAt(index)->buttons) {
                    const QRect rect = view->buttonRect(index, button.text).translated(origin);
                    if (!rect.isEmpty() && shown.contains(rect))
                        styledButton(shot, rect, name + QStringLiteral(" rows: ") + button.text);
                }
                walk(index);
            }
        };
        // The invalid index stands for the root of the model, so the walk begins with the
        // top-level rows.
        walk({});
    }

    // The content of each scroll area is read on its own, whole; everything else where it is.
    void readTree(const QWidget* root, const QString& name)
    {
        // grab() isn't const, hence the cast. RGB32 has no alpha, so the samplers get plain opaque
        // colours. Widget coordinates serve directly as pixel positions, which holds at a device
        // pixel ratio of 1.
        const QImage shot = const_cast<QWidget*>(root)->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QList<const QWidget*> contents;
        // The search is recursive, so the content of scroll areas nested in other scroll areas is
        // collected as well.
        for (const QScrollArea* area : root->findChildren<QScrollArea*>()) {
            if (area->widget() && area->isVisibleTo(root))
                contents.append(area->widget());
        }
        // Tells whether a widget lies in scrolled content. The climb stops at the root, so a
        // content widget that is itself being read as the root doesn't exclude its own children.
        const auto inContent = [&](const QWidget* widget) {
            for (const QWidget* w = widget; w && w != root; w = w->parentWidget()) {
                if (contents.contains(w))
                    return true;
            }
            return false;
        };
        for (const QWidget* widget : root->findChildren<QWidget*>()) {
            // Child windows such as sheets are read by the test on their own. Disabled controls
            // are left out, as the usual contrast rules exempt them.
            if (widget->isWindow() || !widget->isVisibleTo(root) || !widget->isEnabled() || inContent(widget))
                continue;
            const QRect area = areaOf(widget, root);
            // The order of these branches matters: labels and list widgets are frames too, so the
            // test for a bare QFrame has to come last.
            if (const auto* label = qobject_cast<const QLabel*>(widget)) {
                // A label of symbols alone (the chat's Return hint) is a glyph, not text: it needs 3:1.
                const QString words = label->text();
                const bool glyph =
                    std::none_of(words.cbegin(), words.cend(), [](QChar c) { return c.isLetterOrNumber(); });
                if (!words.trimmed().isEmpty() && label->pixmap().isNull())
                    text(shot, label->contentsRect().translated(area.topLeft()),
                         name + QStringLiteral(": ") + words.left(40), isLarge(label->font()) || glyph ? 3.0 : 4.5);
            } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
                const QString what = name + QStringLiteral(": ") + button->text().left(40) +
                                     (button->hasFocus() ? QStringLiteral(" (focused)") : QString());
                const bool box = qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button);
                if (box) {
                    // Steps over the box and the gap after it, so that the box's outline or tick
                    // can't be picked as the ink of the text.
                    const int skip = button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                                     button->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
                    if (!button->text().isEmpty())
                        text(shot, area.adjusted(skip, 0, 0, 0), what, 4.5);
                    indicator(shot, button, area, what);
                } else if (!button->text().isEmpty()) {
                    // True for plain push buttons only. A subclass with its own meta-object paints
                    // itself and is read as ordinary text on its commonest colour.
                    if (button->metaObject() == &QPushButton::staticMetaObject)
                        styledButton(shot, area, what);
                    else
                        text(shot, area.adjusted(2, 2, -2, -2), what, 4.5);
                }
                // Check boxes and radio buttons are left out here because their outline has
                // already been read by indicator().
                if (!box && button->isCheckable() && button->isChecked())
                    chosen(shot, area, what);
                const auto* push = qobject_cast<const QPushButton*>(button);
                if (push && push->metaObject() == &QPushButton::staticMetaObject && !push->isFlat())
                    edge(shot, area, what);
            } else if (const auto* field = qobject_cast<const QLineEdit*>(widget)) {
                // A spin box's or a combo box's own field has no frame: the box has the edge.
                if (field->hasFrame())
                    edge(shot, area, name + QStringLiteral(": field ") + field->placeholderText().left(40));
            } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
                if (combo->hasFrame())
                    edge(shot, area, name + QStringLiteral(": combo box ") + combo->currentText().left(40));
            } else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
                if (spin->hasFrame())
                    edge(shot, area, name + QStringLiteral(": spin box ") + spin->text().left(40));
            } else if (const auto* input = qobject_cast<const ChatInputView*>(widget)) {
                // The chat's editor has no frame: the field around it has the edge.
                edge(shot, areaOf(input->editor()->parentWidget(), root),
                     name +
                         (input->hasEditorFocus() ? QStringLiteral(": input (focused)") : QStringLiteral(": input")));
            } else if (const auto* bar = qobject_cast<const QScrollBar*>(widget)) {
                scrollBar(shot, bar, area, name);
            } else if (const auto* rows = qobject_cast<const QListWidget*>(widget)) {
                list(shot, rows, root, name);
            } else if (const auto* memory = qobject_cast<const MemoryListView*>(widget)) {
                memoryList(shot, memory, root, name);
            } else if (const auto* frame = qobject_cast<const QFrame*>(widget);
                       frame && frame->frameShape() == QFrame::HLine) {
                // Compares the middle row of the divider with a band reaching four pixels above
                // and below it. For a line one pixel high the band has nine rows, so the
                // background dominates. Here too much contrast is the failure: above 1.6 the line
                // no longer passes as a hairline.
                const QColor line = dominant(shot, QRect(area.left(), area.center().y(), area.width(), 1));
                const QColor behind = dominant(shot, area.adjusted(0, -4, 0, 4));
                if (ratio(line, behind) > 1.6)
                    m_brightDividers << name;
            }
            // A multi-line editor, framed or not, and a list in a frame. The chat's editor sits in a field that has
            // the edge.
            const auto* plain = qobject_cast<const QPlainTextEdit*>(widget);
            const auto* rich = qobject_cast<const QTextEdit*>(widget);
            // These checks stand apart from the chain above, so a list whose rows were read there
            // can still have its frame read here. A read-only editor takes no input and needs an
            // edge only if it has a frame.
            const bool editor = (plain && !plain->isReadOnly()) ||
                                (rich && !rich->isReadOnly() && !qobject_cast<const ChatTextEditor*>(widget));
            const auto* scrolled = qobject_cast<const QAbstractScrollArea*>(widget);
            if (editor || (scrolled && scrolled->frameShape() != QFrame::NoFrame))
                edge(shot, area,
                     name + QStringLiteral(": %1 %2%3")
                                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->accessibleName(),
                                     widget->hasFocus() ? QStringLiteral(" (focused)") : QString()));
        }
        // Only the outermost contents are read from here. Nested ones are found again when the
        // content around them becomes the root, and would otherwise be read twice.
        for (const QWidget* content : std::as_const(contents)) {
            if (content->parentWidget() && !inContent(content->parentWidget()))
                readTree(content, name);
        }
    }

    // Never cleared: the readings of all windows in one run add up here until they are judged.
    QList<Reading> m_readings;
    QStringList m_brightDividers;
};

using Look = std::tuple<const char*, const char*>;

// The window shows the focus as it does once the Tab key has moved it: a focused button gets its ring.
void showKeyboardFocus(QWidget* window)
{
    // Focus set from code involves no key press, so the mark that Tab would leave on the window is
    // set by hand; the repaint then brings out the ring.
    window->setAttribute(Qt::WA_KeyboardFocusChange);
    window->update();
}

class WindowsContrastTest : public ChatViewsTest::Fixture, public ::testing::WithParamInterface<Look>
{
protected:
    // The base fixture must be set up first, because the coordinator used below comes from it.
    void SetUp() override
    {
        ChatViewsTest::Fixture::SetUp();
        permissions->granted = true;
        // The chat turn is meant to fail, so that the chat shows its error banner; the test waits
        // for that banner before reading.
        reply = FakeResponse::withStatus(500, "{\"error\":{\"message\":\"The model is resting.\"}}");
        coordinator->memory().addNote(QStringLiteral("Prefers mornings"), MemoryCategory::preferences, MemoryKind::fact,
                                      MemorySource::systemObserved, 0.7, false, std::nullopt, clock.now());
        MeetingRecord meeting(QUuid::createUuid(), QStringLiteral("zoom.us"), std::nullopt, clock.now().addSecs(-600),
                              600, MeetingRecord::Status::done, {}, QStringLiteral("- Budget agreed"),
                              QStringLiteral("zoom"));
        coordinator->meetings().save(meeting);
        // Gives the chat a proposal card to draw; the test waits for this too.
        RuleProposal proposal;
        proposal.id = QUuid::createUuid();
        proposal.proposalId = QStringLiteral("p1");
        proposal.kind = RuleProposal::Kind::rule;
        proposal.name = QStringLiteral("Focus");
        proposal.thresholdMinutes = 20;
        proposal.createdAt = clock.now();
        coordinator->proposals().registerProposal(proposal);
        const QString theme = QString::fromLatin1(std::get<0>(GetParam()));
        const QString accent = QString::fromLatin1(std::get<1>(GetParam()));
        // The theme and accent are saved before the refresh, and both calls are run to their end,
        // so windows created by the test start from the chosen look.
        run(coordinator->updateSettings([&](AppSettings& s) {
            s.themePreference = theme;
            s.accentChoice = accent;
            s.memeModeEnabled = true;
        }));
        run(coordinator->refresh(clock.now()));
        preference = ThemePreferences::forID(theme);
    }

    // Handling an event may post further ones, such as a layout followed by a repaint, so one pass
    // isn't enough. It doesn't wait for time to pass: work that finishes later needs waitUntil
    // first.
    void settle() const
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    void expectReadable()
    {
        const QList<Reading>& readings = reader.readings();
        // Guards against an empty success: if the windows drew nothing or the walk skipped their
        // widgets, there would be few readings and none would fail.
        EXPECT_GT(readings.size(), 200);
        for (const Reading& r : readings) {
            // Expected, not asserted, so one run lists all the readings that fall short. A reading
            // exactly at its limit passes.
            EXPECT_GE(r.ratio, r.needed) << r.what.toStdString();
        }
        EXPECT_TRUE(reader.brightDividers().isEmpty()) << reader.brightDividers().join(", ").toStdString();
    }

    ThemePreference preference = ThemePreference::system;
    ScreenReader reader;
    std::shared_ptr<FakeLoginItems> loginItems = std::make_shared<FakeLoginItems>();
    std::shared_ptr<ScriptedSystemSettings> systemSettings = std::make_shared<ScriptedSystemSettings>();
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
};

// Every window as the user sees it, in each theme and accent.
TEST_P(WindowsContrastTest, EveryWindowReadsInEachThemeAndAccent)
{
    SettingsEnvironment environment;
    environment.loginItems = loginItems;
    // The motion preference is fixed and animations get the fixture's clock, so that a picture
    // doesn't depend on when it is taken.
    environment.motion = std::make_shared<FixedMotionPreference>(true);
    environment.animationClock = &clock;
    environment.systemSettings = systemSettings;
    environment.panels = panels;
    MainWindowView settings(coordinator.get(), environment);
    Theme::apply(&settings, preference);
    settings.resize(780, 580);
    settings.show();
    // Reading before the stored settings have arrived would measure pages that aren't filled in
    // yet.
    ASSERT_TRUE(waitUntil([&] { return settings.state()->hydrated(); }));
    for (SettingsCategory category : SettingsCategories::allCases()) {
        settings.settingsView()->select(category);
        settle();
        reader.read(&settings, QStringLiteral("settings ") + SettingsCategories::title(category));
    }

    // The page with a multi-line editor, with the keyboard's focus on a button and then in the editor.
    settings.activateWindow();
    // activateWindow() only asks the window system. Marking the window active within Qt lets
    // hasFocus() become true even if that request has no effect.
    QApplication::setActiveWindow(&settings);
    settings.settingsView()->select(SettingsCategory::memoryPrivacy);
    settle();
    auto* privacy = qobject_cast<MemoryPrivacySettingsPage*>(settings.settingsView()->currentPage());
    ASSERT_TRUE(privacy);
    // The button takes the focus first and the editor second, so each is measured both with and
    // without it.
    for (QWidget* focused : QList<QWidget*>{privacy->saveListButton(), privacy->excludedEditor()}) {
        showKeyboardFocus(&settings);
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return focused->hasFocus(); }));
        settle();
        reader.read(&settings, QStringLiteral("settings with focus"));
    }

    // The meme library editor, a sheet of the companion page.
    settings.settingsView()->select(SettingsCategory::companion);
    settle();
    auto* companion = qobject_cast<CompanionSettingsPage*>(settings.settingsView()->currentPage());
    ASSERT_TRUE(companion);
    companion->showMemeEditor();
    ASSERT_TRUE(waitUntil([&] { return companion->memeEditor() && companion->memeEditor()->isVisible(); }));
    settle();
    // The sheet is a window of its own, which readTree skips when it reads the settings, so it is
    // handed over separately.
    reader.read(companion->memeEditor(), QStringLiteral("meme editor"));
    companion->memeEditor()->close();

    // The rule editor, a sheet of the check-ins page.
    settings.settingsView()->select(SettingsCategory::checkIns);
    settle();
    auto* checkIns = qobject_cast<CheckInsSettingsPage*>(settings.settingsView()->currentPage());
    ASSERT_TRUE(checkIns);
    checkIns->newRuleButton()->click();
    ASSERT_TRUE(waitUntil([&] { return checkIns->editor() && checkIns->editor()->isVisible(); }));
    settle();
    reader.read(checkIns->editor(), QStringLiteral("rule editor"));
    checkIns->editor()->cancel();

    SetupAssistantEnvironment setupEnvironment;
    setupEnvironment.motion = std::make_shared<FixedMotionPreference>(true);
    setupEnvironment.animationClock = &clock;
    setupEnvironment.systemSettings = systemSettings;
    SetupAssistantView setup(
        coordinator.get(), [] {}, [] {}, setupEnvironment);
    Theme::apply(&setup, preference);
    setup.show();
    for (int step = 1; step <= SetupAssistantView::stepCount; ++step) {
        // A step may still be loading its state after goForward(); it is read only when no task is
        // left.
        ASSERT_TRUE(waitUntil([&] { return setup.pendingTasks() == 0; }));
        settle();
        reader.read(&setup, QStringLiteral("setup step ") + QString::number(step));
        // Moves on between steps only. Going forward from the last one would leave the assistant.
        if (step < SetupAssistantView::stepCount)
            setup.goForward();
    }

    ChatView chat(coordinator.get(), &overlay);
    chat.setReduceMotion(true);
    Theme::apply(&chat, preference);
    Theme::setAccent(&chat, AccentChoices::forID(QString::fromLatin1(std::get<1>(GetParam()))));
    chat.resize(380, 560);
    chat.show();
    // Taken before submitting, so that a turn which ends at once is still noticed as new.
    const int before = turnsEnded;
    coordinator->chat().submit(QStringLiteral("hi"));
    ASSERT_TRUE(waitForTurnEnd(before));
    ASSERT_TRUE(waitUntil([&] { return chat.errorBanner() && !chat.proposalCards().isEmpty(); }));
    settle();
    reader.read(&chat, QStringLiteral("chat"));

    // The chat panel, its input with the focus and without.
    FakeMonotonicClock panelClock;
    ChatOverlayView panel(
        coordinator.get(), &overlay, [] {}, [] {}, nullptr, panelClock);
    Theme::apply(&panel, preference);
    panel.resize(480, 608);
    panel.show();
    panel.activateWindow();
    QApplication::setActiveWindow(&panel);
    panel.inputView()->focusEditor();
    ASSERT_TRUE(waitUntil([&] { return panel.inputView()->hasEditorFocus(); }));
    settle();
    reader.read(&panel, QStringLiteral("chat panel"));
    // The same panel is read again without the focus, since the field's edge may look different
    // then. The two readings are told apart by "(focused)" in their names.
    panel.inputView()->editor()->clearFocus();
    ASSERT_FALSE(panel.inputView()->hasEditorFocus());
    settle();
    reader.read(&panel, QStringLiteral("chat panel"));
    panel.close();

    MemoryReviewView* review = MemoryReviewView::present(*coordinator, nullptr);
    ASSERT_TRUE(waitUntil([&] { return review->isVisible(); }));
    settle();
    // It opens with the focus on a button, as the inspector and the dialogs below do.
    showKeyboardFocus(review);
    // Makes sure that the reading really covers a button with its focus ring.
    ASSERT_TRUE(qobject_cast<QPushButton*>(review->focusWidget()));
    reader.read(review, QStringLiteral("memory review"));
    ASSERT_TRUE(clickButton(review->list(),
                            rowNamed(review->list(), QStringLiteral("Preferences"), QStringLiteral("Prefers")),
                            QStringLiteral("Correct")));
    ASSERT_TRUE(waitUntil([&] { return review->correctionSheet() && review->correctionSheet()->isVisible(); }));
    settle();
    reader.read(review->correctionSheet(), QStringLiteral("correct memory"));
    // Rejecting leaves the note as it was seeded, so that the inspector below can find it under
    // the same text.
    review->correctionSheet()->reject();
    ASSERT_TRUE(
        clickRow(review->list(), rowNamed(review->list(), QStringLiteral("Meeting notes"), QStringLiteral("Zoom"))));
    ASSERT_TRUE(waitUntil([&] { return review->meetingSheet() && review->meetingSheet()->isVisible(); }));
    settle();
    reader.read(review->meetingSheet(), QStringLiteral("meeting notes"));
    review->meetingSheet()->reject();
    MemoryInspectorView* inspector = MemoryInspectorView::present(*coordinator, nullptr, panels);
    ASSERT_TRUE(waitUntil([&] { return inspector->isVisible(); }));
    settle();
    showKeyboardFocus(inspector);
    reader.read(inspector, QStringLiteral("inspector"));
    // The inspector puts the number of notes in its group titles, so this lookup depends on the
    // fixture having seeded exactly one preference.
    ASSERT_TRUE(clickButton(inspector->list(),
                            rowNamed(inspector->list(), QStringLiteral("Preferences (1)"), QStringLiteral("Prefers")),
                            QStringLiteral("Correct")));
    ASSERT_TRUE(waitUntil([&] { return inspector->correctionSheet() && inspector->correctionSheet()->isVisible(); }));
    settle();
    reader.read(inspector->correctionSheet(), QStringLiteral("correct note"));
    inspector->correctionSheet()->reject();
    review->close();
    inspector->close();

    // Dialogs the app opens over none of its windows.
    Theme::setApplicationPreference(preference);
    CalendarAccessDialog access(CalendarEntity::events, QDir::tempPath());
    access.show();
    settle();
    // Contrast alone wouldn't show a dialog in the wrong theme, as that can be readable too, so
    // its background is compared with the theme's. The appearance can be dereferenced because the
    // suite runs with light and dark only.
    EXPECT_EQ(access.palette().color(QPalette::Window),
              ZezerEzudu::background().resolve(*ThemePreferences::appearance(preference)));
    showKeyboardFocus(&access);
    reader.read(&access, QStringLiteral("calendar access"));
    QMessageBox note(QMessageBox::Information, QStringLiteral("Quillmere"),
                     QStringLiteral("Updates to Quillmere come from your package manager."), QMessageBox::Ok);
    // Shown with show(), because exec() would block in its own event loop until someone closed the
    // box.
    note.show();
    settle();
    EXPECT_EQ(note.palette().color(QPalette::Window),
              ZezerEzudu::background().resolve(*ThemePreferences::appearance(preference)));
    showKeyboardFocus(&note);
    reader.read(&note, QStringLiteral("updates note"));
    expectReadable();
}

// Two themes by four accents give eight runs, each named after its pair, as in "light_coral".
INSTANTIATE_TEST_SUITE_P(Looks, WindowsContrastTest,
                         ::testing::Combine(::testing::Values("light", "dark"),
                                            ::testing::Values("coral", "lavender", "peach", "mint")),
                         [](const ::testing::TestParamInfo<Look>& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

} // namespace
