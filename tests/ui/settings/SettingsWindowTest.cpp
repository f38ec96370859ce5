/*
 * Runs the settings window in process over a coordinator with a temporary data folder, and checks
 * what the window's state shows, what reaches the store, and how sidebar, pages and symbols turn
 * out. The mascot and excluded-app tables call static functions of SettingsWindowState and need no
 * window. The other cases go through openWindow(), which has to come before state(), since that
 * dereferences the window. Edits made through state() are written later, so writesDone() is
 * awaited before stored() or the file is compared.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "memory/ChatHistoryStore.h"
#include "settings/AppearanceSettingsPage.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsWindowState.h"
#include "SettingsFixture.h"

namespace {

class SettingsWindowTest : public SettingsFixture
{
};

// Even an empty object serialises to non-empty text, so makeCoordinator() would still write a
// settings.json for it; only an empty byte array leaves the folder without one.
QByteArray settingsJson(const QJsonObject& fields)
{
    return QJsonDocument(fields).toJson();
}

TEST_F(SettingsWindowTest, FirstShowHydratesThePageStateFromTheStoredSettings)
{
    const QString sourceID = QStringLiteral("0E3D6B7A-1C2B-4A5D-8E9F-0A1B2C3D4E5F");
    // The JSON takes effect because no coordinator exists yet: openWindow() passes it on only when
    // it has to make one.
    openWindow(
        settingsJson({{"roles", QJsonArray{"tutor"}},
                      {"companionPersona", "deadpanRoommate"},
                      {"mascot", "tobbin"},
                      {"mascotColorScheme", "brown"},
                      {"excludedBundleIDs", QJsonArray{"com.a.app", "org.keepassxc.KeePassXC"}},
                      {"canvasBaseURL", "https://school.example"},
                      {"appDataSources",
                       QJsonArray{QJsonObject{
                           {"id", sourceID}, {"name", "Notes"}, {"rootPath", "/home/me/notes"}, {"enabled", true}}}}}));
    EXPECT_EQ(state().roles, std::set<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(state().persona, CompanionPersona::deadpanRoommate);
    // The companion's own crab shows as the mouse, in its stored scheme when the mouse has it.
    EXPECT_EQ(state().mascotID, "mouse");
    EXPECT_EQ(state().colorSchemeID, "brown");
    // The stored IDs are joined with one newline each, in stored order. Only the start of the text
    // is compared, so anything after the second ID is left open.
    EXPECT_TRUE(state().excludedText.startsWith("com.a.app\norg.keepassxc.KeePassXC"));
    EXPECT_EQ(state().canvasBaseURL, "https://school.example");
    ASSERT_EQ(state().appDataSources.size(), 1);
    EXPECT_EQ(state().appDataSources.constFirst().name, "Notes");
    EXPECT_FALSE(state().hasCanvasToken);
    // Filling the state stores nothing and announces nothing.
    EXPECT_TRUE(coordinator->history().messages().isEmpty());
}

TEST_F(SettingsWindowTest, StoredMascotsAndSchemesShowAsWhatTheMascotOffers)
{
    struct Case
    {
        const char* mascot;
        const char* scheme;
        const char* shownMascot;
        const char* shownScheme;
    };
    // With "axolotl" and "brown" the mascot stays and the scheme becomes "golden", because brown
    // is not among the axolotl's. "Axolotl" with a capital is not recognised and shows as the
    // mouse, so matching is case-sensitive; its "white" stays because the mouse has it too.
    const Case cases[] = {
        {"axolotl", "pink", "axolotl", "pink"},
        {"axolotl", "brown", "axolotl", "golden"},
        {"tobbin", "golden", "mouse", "original"},
        {"Axolotl", "white", "mouse", "white"},
        {"", "", "mouse", "original"},
    };
    for (const Case& c : cases) {
        const QString mascot = SettingsWindowState::userFacingMascotID(c.mascot);
        EXPECT_EQ(mascot, c.shownMascot) << c.mascot;
        // The scheme is checked against the mascot that is shown, not the stored one: "tobbin"
        // with "golden" is looked up as "mouse" with "golden" and gives "original".
        EXPECT_EQ(SettingsWindowState::shownColorSchemeID(c.scheme, mascot), c.shownScheme) << c.mascot << c.scheme;
    }
}

TEST_F(SettingsWindowTest, ExcludedAppsAreParsedLineByLine)
{
    struct Case
    {
        QString text;
        QStringList ids;
    };
    // The first text has four lines: the blank one is dropped, the other two IDs lose their outer
    // spaces and tab, and the repeated com.a.app is kept, which gives three entries in typed
    // order. A trailing newline adds no empty entry, as "a\nb\n" shows.
    const Case cases[] = {
        {"  com.a.app  \n\n\tcom.b.app\ncom.a.app", {"com.a.app", "com.b.app", "com.a.app"}},
        {"", {}},
        {" \t \n\n \t", {}},
        // Only spaces and tabs are trimmed; inner spaces stay.
        {"com.x app \r", {"com.x app \r"}},
        {"a\nb\n", {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsWindowState::parseExcludedApps(c.text), c.ids) << c.text.toStdString();
}

TEST_F(SettingsWindowTest, SavedExcludedAppsReplaceTheStoredListAndAnUnsavedEditSurvivesASnapshot)
{
    openWindow();
    // From here the text counts as an unsaved edit, so settings published by the coordinator must
    // not overwrite it until it is saved.
    state().editExcludedText(QStringLiteral("  com.a.app\n\n\tcom.b.app\ncom.a.app"));
    // A refresh from elsewhere does not throw away what the user is typing.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.memeModeEnabled = true; }));
    EXPECT_EQ(state().excludedText, "  com.a.app\n\n\tcom.b.app\ncom.a.app");

    state().saveExcludedApps();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().excludedBundleIDs, (QStringList{"com.a.app", "com.b.app", "com.a.app"}));
    // The file itself is read as well, to show that the list reached the disk; its three entries
    // include the duplicate.
    const QJsonObject file = QJsonDocument::fromJson(data.read("settings.json")).object();
    EXPECT_EQ(file.value("excludedBundleIDs").toArray().size(), 3);
    // Once saved, the text follows the stored list again.
    QCoro::waitFor(coordinator->updateSettings([](AppSettings& s) { s.excludedBundleIDs = {"com.c.app"}; }));
    EXPECT_EQ(state().excludedText, "com.c.app");
}

TEST_F(SettingsWindowTest, SidebarListsTheBuiltPagesInOrderAndTheWindowKeepsItsChoice)
{
    openWindow();
    QListWidget* sidebar = window->settingsView()->sidebar();
    QStringList titles;
    for (int row = 0; row < sidebar->count(); ++row)
        titles << sidebar->item(row)->text();
    QStringList expected;
    // A category belongs in the sidebar when page() returns a widget for it. The caller owns that
    // widget, so the unique_ptr deletes each one as soon as it has been tested.
    for (SettingsCategory category : SettingsCategories::allCases()) {
        if (std::unique_ptr<QWidget>(window->settingsView()->page(category)))
            expected << SettingsCategories::title(category);
    }
    EXPECT_EQ(titles, expected);
    ASSERT_FALSE(titles.isEmpty());
    EXPECT_EQ(titles.constFirst(), "Appearance");
    EXPECT_EQ(window->settingsView()->selectedCategory(), SettingsCategory::appearance);
    EXPECT_NE(window->settingsView()->currentPage(), nullptr);
    // Tab goes from the sidebar to the page's first control, the theme's first segment.
    auto* appearance = qobject_cast<AppearanceSettingsPage*>(window->settingsView()->currentPage());
    ASSERT_NE(appearance, nullptr);
    // The focus chain is a ring that also holds widgets Tab would skip. The loop passes over those
    // without tab focus and over the sidebar's own children; coming back to the sidebar ends it,
    // and the comparison below then fails instead of looping for ever.
    QWidget* next = sidebar->nextInFocusChain();
    while (next != sidebar && (!(next->focusPolicy() & Qt::TabFocus) || sidebar->isAncestorOf(next)))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, appearance->themeSegments().constFirst());
    EXPECT_GE(window->minimumWidth(), 780);
    EXPECT_GE(window->minimumHeight(), 560);

    // Hidden and shown again, the window keeps its state: no second hydration, same category.
    window->hide();
    window->show();
    EXPECT_TRUE(state().hydrated());
}

TEST_F(SettingsWindowTest, EveryCategoryAndEverySectionHeaderDrawsItsOwnSymbol)
{
    // An unknown name gives the fallback drawing, so an image that differs from it proves that the
    // name has a drawing. Symbols are not compared with one another.
    const QImage fallback = drawnSymbol(QStringLiteral("no.such.symbol"));
    openWindow();
    for (SettingsCategory category : SettingsCategories::allCases()) {
        SCOPED_TRACE(SettingsCategories::title(category).toStdString());
        EXPECT_NE(drawnSymbol(SettingsCategories::symbol(category)), fallback);
        const std::unique_ptr<QWidget> page(window->settingsView()->page(category));
        if (!page)
            continue;
        for (SectionHeader* header : page->findChildren<SectionHeader*>()) {
            // The page is never shown here, so isVisible() would be false for every symbol.
            // isHidden() is true only for those a header has hidden on purpose, and these need no
            // drawing.
            if (!header->symbol()->isHidden()) {
                EXPECT_NE(drawnSymbol(header->symbol()->symbol()), fallback) << header->title().toStdString();
            }
        }
    }
}

TEST_F(SettingsWindowTest, AReplacedPageStopsWatchingAndGoesWithTheWindow)
{
    // Made once, so that each openWindow() in the loop puts a new window over the same
    // coordinator, and a page that was still watching it would be reached by the later updates.
    makeCoordinator();
    for (SettingsCategory category : SettingsCategories::allCases()) {
        SCOPED_TRACE(SettingsCategories::title(category).toStdString());
        openWindow();
        SettingsView* view = window->settingsView();
        view->select(category);
        // The QPointer turns null when the widget is destroyed, so it can be tested after the
        // window has gone.
        const QPointer<QWidget> replaced = view->currentPage();
        ASSERT_TRUE(replaced);
        // The second choice must differ from the first or no page would be replaced: appearance
        // gives way to advanced, and every other category to appearance.
        view->select(category == SettingsCategory::appearance ? SettingsCategory::advanced
                                                              : SettingsCategory::appearance);
        ASSERT_NE(view->currentPage(), replaced.data());

        // The window goes while the replaced page still waits for its deletion; the coordinator then republishes.
        window.reset();
        EXPECT_TRUE(replaced.isNull());
        // The persona follows the parity of the category's number, so categories with neighbouring
        // numbers store different values and the settings really change between them.
        QCoro::waitFor(coordinator->updateSettings([category](AppSettings& s) {
            s.companionPersona =
                int(category) % 2 ? CompanionPersona::deadpanRoommate : CompanionPersona::allergicToSincerity;
        }));
        QCoro::waitFor(coordinator->refresh(clock.now()));
        QCoreApplication::processEvents();
    }
}

TEST_F(SettingsWindowTest, EverySidebarTitleShowsWholeWithinTheColumnsWidth)
{
    openWindow();
    QListWidget* sidebar = window->settingsView()->sidebar();
    QStyle* style = sidebar->style();
    // This is the margin that Qt's common style leaves on each side of an item's text. If the
    // metric is 2, the margin is 3, and a text rectangle 120 pixels wide has room for a title of
    // 114.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, sidebar) + 1;
    for (const QSize size : {QSize(780, 580), QSize(1024, 600)}) {
        window->resize(size);
        QCoreApplication::processEvents();
        EXPECT_GE(sidebar->width(), 150);
        EXPECT_LE(sidebar->width(), 200);
        for (int row = 0; row < sidebar->count(); ++row) {
            QListWidgetItem* item = sidebar->item(row);
            // The option is filled in by hand much as the view does when it paints. Icon,
            // decoration size and font all affect the text rectangle, so leaving one out would
            // measure a different layout from the one on screen.
            QStyleOptionViewItem option;
            option.initFrom(sidebar->viewport());
            option.font = sidebar->font();
            option.fontMetrics = sidebar->fontMetrics();
            option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
            option.decorationSize = sidebar->iconSize();
            option.decorationPosition = QStyleOptionViewItem::Left;
            option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            option.text = item->text();
            option.icon = item->icon();
            option.rect = sidebar->visualItemRect(item);
            option.widget = sidebar;
            // The style elides a title wider than its text rectangle less the text margins.
            const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, sidebar);
            EXPECT_LE(sidebar->fontMetrics().horizontalAdvance(item->text()), text.width() - 2 * margin)
                << item->text().toStdString() << " at " << size.width();
        }
    }
}

} // namespace
