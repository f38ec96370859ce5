/*
 * Builds four sections (roles, personality, mascot, meme mode) once in the constructor and from
 * then on only updates them. Cards, mascot segments and swatches call the window state directly,
 * while the meme switch writes to the stored settings. Changes come back as signals from the
 * window state or the coordinator's state, and each of them runs render(), which sets the widgets
 * from those two sources. The handlers hold plain pointers to the window state and the
 * coordinator, so both must outlive the page.
 */
#include "settings/CompanionSettingsPage.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "blocks/ControlText.h"
#include "coordinator/AppCoordinator.h"
#include "memes/MemeLibrary.h"
#include "memes/MemeLibraryEditorView.h"
#include "models/Mascot.h"
#include "settings/ColorSchemeSwatchPicker.h"
#include "settings/MascotPreviewView.h"
#include "settings/SelectableCard.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsSheet.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsWindowState.h"

namespace {

// Equal stretches on both sides keep the content at its own width in the middle. The row is
// returned without a parent, so the caller has to place it; the content becomes its child and is
// deleted with it.
QWidget* centred(QWidget* content)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    content->setParent(row);
    line->addWidget(content);
    line->addStretch(1);
    return row;
}

} // namespace

CompanionSettingsPage::CompanionSettingsPage(SettingsPageContext context, QWidget* parent)
    : SettingsForm(parent), m_context(context)
{
    SettingsWindowState* state = m_context.state;
    AppCoordinator* coordinator = m_context.coordinator;

    SettingsSection* roles = addSection(QStringLiteral("Assistant roles"), QStringLiteral("checklist"));
    // Cards are appended in allCases() order, and render() relies on that: card i stands for role
    // i. A card added or skipped here would shift the selection of those after it.
    for (AssistantRole role : AssistantRoles::allCases()) {
        auto* card =
            new SelectableCard(false, AssistantRoles::displayName(role), AssistantRoles::tagline(role), std::nullopt,
                               [state, role] { state->setRole(role, !state->roles.contains(role)); });
        roles->addRow(card);
        m_roleCards.append(card);
    }
    // Starts empty; render() fills it with the taglines of the roles that are on.
    m_rolesCaption = roles->addCaption(QString());

    SettingsSection* personality = addSection(QStringLiteral("Personality"), QStringLiteral("theatermasks"));
    // Same index pairing as the roles, but here a click chooses one persona rather than toggling
    // it, so one card at a time matches the state.
    for (CompanionPersona persona : CompanionPersonas::allCases()) {
        auto* card = new SelectableCard(false, CompanionPersonas::displayName(persona),
                                        CompanionPersonas::tagline(persona), CompanionPersonas::sampleLine(persona),
                                        [state, persona] { state->choosePersona(persona); });
        personality->addRow(card);
        m_personaCards.append(card);
    }
    personality->addCaption(QStringLiteral("How the buddy talks, not what it does — roles above stay the same, and "
                                           "nothing remembered is affected."));

    SettingsSection* mascot = addSection(QStringLiteral("Mascot"), QStringLiteral("pawprint"));
    // The animation clock is dereferenced here, so the environment must already hold one when the
    // page is built.
    m_preview = new MascotPreviewView(state->mascotID, state->colorSchemeID, m_context.environment->motion,
                                      *m_context.environment->animationClock);
    mascot->addRow(centred(m_preview));
    auto* picker = new QWidget;
    picker->setAccessibleName(QStringLiteral("Daror"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The segments are separate checkable buttons with no exclusive group. Each keeps its mascot's
    // id as a property, and render() checks the one whose id equals the state's, which is what
    // makes them act as a single choice.
    for (Mascot choice : {Mascot::mouse, Mascot::axolotl}) {
        auto* segment = new QPushButton(ControlText::literal(Mascots::displayName(choice)), picker);
        segment->setCheckable(true);
        const QString id = Mascots::rawValue(choice);
        segment->setProperty("mascotID", id);
        connect(segment, &QPushButton::clicked, this, [state, id] { state->chooseMascot(id); });
        segments->addWidget(segment);
        m_mascotSegments.append(segment);
    }
    mascot->addRow(picker);
    // The picker does not change its own selection on a click. The id goes to the window state,
    // and the new mark arrives through render() and setMascot().
    m_schemes = new ColorSchemeSwatchPicker(state->mascotID, state->colorSchemeID);
    connect(m_schemes, &ColorSchemeSwatchPicker::selected, this,
            [state](const QString& id) { state->chooseColorScheme(id); });
    mascot->addRow(m_schemes);
    mascot->addCaption(QStringLiteral("Pick your desktop buddy and its colors. The change applies instantly."));

    SettingsSection* memes = addSection(QStringLiteral("Meme mode"), QStringLiteral("photo.on.rectangle.angled"));
    m_memeSwitch = new QCheckBox(QStringLiteral("React with memes"));
    // The switch shows the stored value: it settles once the refresh has published the change.
    connect(m_memeSwitch, &QCheckBox::clicked, this, [this, state](bool on) {
        // The click has already flipped the box, so render() first puts it back to the published
        // value. It listens to `clicked`, which setChecked() does not emit, so render() cannot set
        // off another write.
        render();
        state->write([on](AppSettings& settings) { settings.memeModeEnabled = on; });
    });
    memes->addRow(m_memeSwitch);
    // The library controls share one container so that render() can show or hide them together
    // with meme mode.
    m_libraryRows = new QWidget;
    auto* libraryColumn = new QVBoxLayout(m_libraryRows);
    libraryColumn->setContentsMargins(0, 0, 0, 0);
    libraryColumn->setSpacing(8);
    auto* summaryRow = new QHBoxLayout;
    QLabel* libraryLabel = SettingsStyle::text(QStringLiteral("Library"), m_libraryRows);
    libraryLabel->setWordWrap(false);
    m_librarySummary = SettingsStyle::secondaryText(QString(), m_libraryRows);
    m_librarySummary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    summaryRow->addWidget(libraryLabel);
    summaryRow->addWidget(m_librarySummary, 1);
    libraryColumn->addLayout(summaryRow);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_editLibrary = new QPushButton(QStringLiteral("Edit library…"), m_libraryRows);
    m_openFolder = new QPushButton(QStringLiteral("Open memes folder"), m_libraryRows);
    m_reloadLibrary = new QPushButton(QStringLiteral("Reload library"), m_libraryRows);
    buttons->addWidget(m_editLibrary);
    buttons->addWidget(m_openFolder);
    buttons->addWidget(m_reloadLibrary);
    buttons->addStretch(1);
    libraryColumn->addLayout(buttons);
    m_folderNote = SettingsStyle::secondaryText(QString(), m_libraryRows);
    // Stays hidden until opening the folder fails; a later success clears the text and hides it
    // again.
    m_folderNote->setVisible(false);
    libraryColumn->addWidget(m_folderNote);
    memes->addRow(m_libraryRows);
    connect(m_editLibrary, &QPushButton::clicked, this, [this] { showMemeEditor(); });
    connect(m_openFolder, &QPushButton::clicked, this, [this, coordinator] {
        // Without a file manager nothing would show: the note says where the folder is instead.
        const QString folder = coordinator->memeLibrary().userDirectory();
        const bool opened = m_context.environment->openFolder(folder);
        m_folderNote->setText(opened ? QString() : MemeLibraryEditorView::folderNotOpened(folder));
        m_folderNote->setVisible(!opened);
    });
    connect(m_reloadLibrary, &QPushButton::clicked, this, [coordinator] {
        // The coordinator lives as long as the settings window; the task needs no guard.
        [](AppCoordinator* owner) -> QCoro::Task<void> {
            // The coordinator comes in as a parameter because the lambda object is gone once the
            // call returns at its first suspension. A parameter is kept in the coroutine's frame,
            // whereas a capture would be left dangling.
            auto reloading = owner->reloadMemeLibrary();
            co_await reloading;
        }(coordinator);
    });
    memes->addCaption(QStringLiteral(
        "After a chat reply, a small classifier judges the mood of the exchange and your buddy briefly becomes a "
        "matching meme. Curate the library yourself in the editor: drop images or GIFs onto an emotion section to tag "
        "them — or share whole libraries as pack files."));
    finish();

    // Connected after every widget exists, because render() uses them all without null checks. The
    // direct call that follows fills in the first values, since no signal has arrived yet.
    connect(state, &SettingsWindowState::changed, this, [this] { render(); });
    connect(&coordinator->state(), &CoordinatorState::changed, this, [this] { render(); });
    connect(&coordinator->state(), &CoordinatorState::settingsSnapshotChanged, this, [this] { render(); });
    render();
}

// Takes every value from the window state or the published state and keeps nothing of its own, so
// it can run at any time and any number of times with the same result.
void CompanionSettingsPage::render()
{
    const SettingsWindowState& state = *m_context.state;
    const QList<AssistantRole> roles = AssistantRoles::allCases();
    QStringList taglines;
    // With the first and third roles on, the caption is their two taglines joined by a space; with
    // none on it is empty.
    for (qsizetype i = 0; i < roles.size(); ++i) {
        const bool on = state.roles.contains(roles.at(i));
        m_roleCards.at(i)->setSelected(on);
        if (on)
            taglines.append(AssistantRoles::tagline(roles.at(i)));
    }
    m_rolesCaption->setText(taglines.join(QLatin1Char(' ')));
    const QList<CompanionPersona> personas = CompanionPersonas::allCases();
    for (qsizetype i = 0; i < personas.size(); ++i)
        m_personaCards.at(i)->setSelected(personas.at(i) == state.persona);
    m_preview->setMascot(state.mascotID, state.colorSchemeID);
    for (QPushButton* segment : std::as_const(m_mascotSegments))
        segment->setChecked(segment->property("mascotID").toString() == state.mascotID);
    // Cheap to call on each change: the picker rebuilds its swatches only when the mascot's scheme
    // list differs.
    m_schemes->setMascot(state.mascotID, state.colorSchemeID);

    const CoordinatorState& published = m_context.coordinator->state();
    // Meme mode is read from the published snapshot and not from the window state, so the switch
    // and the library rows change together once a write has been published.
    const bool memeMode = published.settingsSnapshot.memeModeEnabled;
    m_memeSwitch->setChecked(memeMode);
    m_libraryRows->setVisible(memeMode);
    m_librarySummary->setText(published.memeLibrarySummary);
}

void CompanionSettingsPage::showMemeEditor()
{
    // One editor at a time: a second call while the sheet is open does nothing.
    if (m_memeEditor)
        return;
    // The sheet belongs to the page: it goes with it, and closing it is all that happens.
    auto* editor = new MemeLibraryEditorView(m_context.coordinator, this);
    // Closing deletes the editor, which resets the QPointer to null. That is what lets the next
    // call open a new one; without it the closed editor would stay alive and block every later
    // call.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    m_memeEditor = editor;
    SettingsSheet::present(editor, this, m_context.coordinator);
}
