/*
 * Clicks through the companion page of the settings window and checks what comes of it in the
 * stored settings, in the page's widgets and in the chat history. Writes run asynchronously, so a
 * test that clicks waits for writesDone() before it compares stored(), while state() can be read
 * at once. Changes also reach the settings from the other side, through a proposal confirmed in
 * chat, and the page has to follow them and keep them when it writes its own field. One test
 * leaves the window out and works on a SettingsWindowState that has not been loaded.
 */
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>

#include "chat/ProposalManager.h"
#include "memory/ChatHistoryStore.h"
#include "memory/ObservationStore.h"
#include "models/JSONValue.h"
#include "settings/ColorSchemeSwatchPicker.h"
#include "settings/CompanionSettingsPage.h"
#include "settings/MascotPreviewView.h"
#include "settings/SelectableCard.h"
#include "settings/SwatchButton.h"
#include "SettingsFixture.h"

namespace {

class CompanionPageTest : public SettingsFixture
{
protected:
    // Gives null if the selected page is of another type, so callers assert on the result before
    // they use it. The JSON becomes the settings the window starts from.
    CompanionSettingsPage* openCompanion(const QByteArray& settingsJson = {})
    {
        openWindow(settingsJson);
        return qobject_cast<CompanionSettingsPage*>(select(SettingsCategory::companion));
    }

    // The model proposes a settings change in chat and the user confirms it on the card.
    void confirmInChat(const QString& key, const JSONValue& value)
    {
        // The proposal has to be registered before it is confirmed, because confirmProposal() gets
        // nothing but the id. The id is built from the key, so "roles" becomes "chat-roles", and
        // two calls with the same key in one test would share an id. waitFor() runs the event loop
        // until the confirmation has finished, so the caller can check the result straight away.
        RuleProposal proposal;
        proposal.id = QUuid::createUuid();
        proposal.proposalId = QStringLiteral("chat-") + key;
        proposal.kind = RuleProposal::Kind::settingsChange;
        proposal.name = QStringLiteral("Set ") + key;
        proposal.createdAt = clock.now();
        proposal.settingsChange = ProposedSettingsChange{key, value};
        coordinator->proposals().registerProposal(proposal);
        QCoro::waitFor(coordinator->confirmProposal(proposal.proposalId));
    }

    // Keeps the order of the history, on which the tests rely when they take constLast() for the
    // newest note.
    QStringList chatTexts() const
    {
        QStringList texts;
        for (const ChatMessage& message : coordinator->history().messages())
            texts << message.text;
        return texts;
    }
};

TEST_F(CompanionPageTest, AChangeConfirmedInChatShowsOnThePageAndLaterClicksKeepIt)
{
    CompanionSettingsPage* page = openCompanion(R"({"roles": ["accountabilityPartner"]})");
    ASSERT_NE(page, nullptr);
    confirmInChat(QStringLiteral("roles"),
                  JSONValue::array({JSONValue::string("accountabilityPartner"), JSONValue::string("tutor")}));
    // The roles are compared as sets, so the order in which they were confirmed does not matter.
    ASSERT_EQ(stored().roles, (std::set<AssistantRole>{AssistantRole::accountabilityPartner, AssistantRole::tutor}));
    EXPECT_TRUE(page->roleCards().at(1)->isSelected()) << "the page follows the confirmed roles";

    // Picking a persona writes the persona alone.
    page->personaCards().at(1)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().companionPersona, CompanionPersona::deadpanRoommate);
    EXPECT_EQ(stored().roles, (std::set<AssistantRole>{AssistantRole::accountabilityPartner, AssistantRole::tutor}));

    // Switching one role off leaves the other, also one the page did not add.
    confirmInChat(QStringLiteral("mascot"), JSONValue::string("axolotl"));
    // Card 0 stands for accountabilityPartner and card 1 for tutor. Taking card 0 out of the two
    // stored roles has to leave {tutor}, which came from the chat and not from a click.
    page->roleCards().at(0)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().roles, std::set<AssistantRole>{AssistantRole::tutor});
    EXPECT_EQ(stored().mascot, "axolotl") << "the chat's mascot survives the page's writes";
    EXPECT_EQ(page->rolesCaption()->text(), AssistantRoles::tagline(AssistantRole::tutor));

    // The last role can go too.
    page->roleCards().at(1)->click();
    ASSERT_TRUE(writesDone());
    // An empty set of roles is a valid setting and is stored as such; with no role left the
    // caption has no tagline to show.
    EXPECT_TRUE(stored().roles.empty());
    EXPECT_TRUE(page->rolesCaption()->text().isEmpty());
}

TEST_F(CompanionPageTest, PickingAMascotStoresItWithItsFirstSchemeAndNotesTheNewForm)
{
    CompanionSettingsPage* page = openCompanion(R"({"mascot": "mouse", "mascotColorScheme": "brown"})");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->preview()->colorSchemeID(), "brown");

    // Brown is a scheme of the mouse and not of the axolotl, so the scheme cannot stay as it was.
    // It moves to the first swatch of the new mascot, golden, in the same step.
    page->mascotSegments().at(1)->click();
    EXPECT_EQ(state().colorSchemeID, "golden") << "at once, before the write lands";
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().mascot, "axolotl");
    EXPECT_EQ(stored().mascotColorScheme, "golden");
    // Guards the constLast() below, which must not be called on an empty list.
    ASSERT_FALSE(chatTexts().isEmpty());
    EXPECT_TRUE(chatTexts().constLast().startsWith("My desktop form changed: I was a mouse, now I'm an axolotl."));
    EXPECT_EQ(page->preview()->mascotID(), "axolotl");
    QStringList swatches;
    for (SwatchButton* swatch : page->schemePicker()->swatches())
        swatches << swatch->name();
    EXPECT_EQ(swatches, (QStringList{"Golden", "Pink", "Blue", "Lavender"}));

    // Another colour of the same mascot: stored, no note.
    const qsizetype notes = chatTexts().size();
    // The swatches stand in the order checked above, so index 2 is blue.
    page->schemePicker()->swatches().at(2)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().mascotColorScheme, "blue");
    EXPECT_EQ(chatTexts().size(), notes);

    // Picking what is already stored writes nothing.
    page->mascotSegments().at(1)->click();
    EXPECT_EQ(state().pendingWrites(), 0);
}

TEST_F(CompanionPageTest, APersonaChangeIsNotedOnceAndTheSelectedCardWritesNothing)
{
    CompanionSettingsPage* page = openCompanion(R"({"companionPersona": "deadpanRoommate"})");
    ASSERT_NE(page, nullptr);
    // Card 1 is the persona the window was opened with, so this click changes nothing. The pending
    // writes are read with no wait in between, before a write could have finished unnoticed.
    page->personaCards().at(1)->click();
    EXPECT_EQ(state().pendingWrites(), 0);
    EXPECT_TRUE(chatTexts().isEmpty());

    page->personaCards().at(3)->click();
    ASSERT_TRUE(writesDone());
    EXPECT_EQ(stored().companionPersona, CompanionPersona::judgmentalAnimal);
    // The history was empty before this click, so a count of one means a single note for the
    // change.
    ASSERT_EQ(chatTexts().size(), 1);
    EXPECT_EQ(chatTexts().constFirst(),
              "My persona changed: Deadpan Roommate → Quietly Judgmental Animal. If my voice feels different from "
              "earlier messages, that's why — those were my Deadpan Roommate persona.");
    EXPECT_EQ(coordinator->observations().observations().constLast().tags, (QStringList{"write", "selfIdentity"}));
}

TEST_F(CompanionPageTest, BeforeHydrationTheControlsChangeThePageOnly)
{
    // No window is opened here: the state sits directly on the coordinator and nothing has loaded
    // the stored settings into it. Its values are therefore not the user's, and a setter must
    // change them in memory without starting a write.
    makeCoordinator();
    SettingsWindowState unhydrated(coordinator.get());
    unhydrated.setRole(AssistantRole::tutor, true);
    unhydrated.choosePersona(CompanionPersona::doomedCreature);
    unhydrated.chooseMascot(QStringLiteral("axolotl"));
    unhydrated.chooseColorScheme(QStringLiteral("pink"));
    EXPECT_EQ(unhydrated.pendingWrites(), 0);
    EXPECT_EQ(unhydrated.persona, CompanionPersona::doomedCreature);
    // The file must not exist at all, so creating the coordinator may not write one either.
    EXPECT_FALSE(data.exists("settings.json"));
    EXPECT_TRUE(chatTexts().isEmpty());
}

TEST_F(CompanionPageTest, MemeModeShowsTheLibraryRowsOnlyOnceStored)
{
    CompanionSettingsPage* page = openCompanion();
    ASSERT_NE(page, nullptr);
    // isHidden() reads the widget's own flag, so the result does not depend on whether the page
    // around it is on screen.
    EXPECT_TRUE(page->memeLibraryRows()->isHidden());
    page->memeSwitch()->click();
    // Fails just when the switch is on while the setting is still off. A switch that waits for the
    // write passes, and so does a write that has already landed.
    EXPECT_FALSE(page->memeSwitch()->isChecked() && !stored().memeModeEnabled);
    ASSERT_TRUE(writesDone());
    EXPECT_TRUE(stored().memeModeEnabled);
    EXPECT_TRUE(page->memeSwitch()->isChecked());
    EXPECT_FALSE(page->memeLibraryRows()->isHidden());
    EXPECT_EQ(page->memeLibrarySummary()->text(), coordinator->state().memeLibrarySummary);
    page->openFolderButton()->click();
    // The list holds the folders asked for so far; comparing it whole shows that one click opens
    // one folder.
    EXPECT_EQ(openedFolders, QStringList{data.file("memes")});
    EXPECT_TRUE(page->folderNote()->isHidden());
    // Without a file manager the page says where the folder is, until it opens again.
    folderOpens = false;
    page->openFolderButton()->click();
    EXPECT_FALSE(page->folderNote()->isHidden());
    EXPECT_EQ(page->folderNote()->text(), "Couldn't open the memes folder; it is " + data.file("memes") + ".");
    folderOpens = true;
    page->openFolderButton()->click();
    EXPECT_TRUE(page->folderNote()->isHidden());

    // "Edit library…" opens the meme library editor as a sheet; closing it is all that happens.
    page->editLibraryButton()->click();
    // A QPointer turns null when the dialog is destroyed, which happens some time after reject().
    // The wait below runs until then, and a plain pointer would dangle.
    QPointer<QDialog> editor = page->memeEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    editor->reject();
    EXPECT_TRUE(waitUntil([&] { return editor.isNull(); }));
    EXPECT_EQ(page->memeEditor(), nullptr);
}

} // namespace
