#pragma once

#include <QList>
#include <QPointer>

#include "models/AssistantRole.h"
#include "models/CompanionPersona.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsPageContext.h"

class ColorSchemeSwatchPicker;
class MascotPreviewView;
class QCheckBox;
#include <QDialog>
class QLabel;
class QPushButton;
class SelectableCard;

// Roles, persona, mascot and meme mode. The cards, the mascot picker and the swatches show the window's state and
// change the moment they are used; the meme switch and the library line show the snapshot.
class CompanionSettingsPage : public SettingsForm
{
    Q_OBJECT

public:
    explicit CompanionSettingsPage(SettingsPageContext context, QWidget* parent = nullptr);

    const QList<SelectableCard*>& roleCards() const { return m_roleCards; }
    QLabel* rolesCaption() const { return m_rolesCaption; }
    const QList<SelectableCard*>& personaCards() const { return m_personaCards; }
    MascotPreviewView* preview() const { return m_preview; }
    // "Mouse", "Axolotl".
    const QList<QPushButton*>& mascotSegments() const { return m_mascotSegments; }
    ColorSchemeSwatchPicker* schemePicker() const { return m_schemes; }
    QCheckBox* memeSwitch() const { return m_memeSwitch; }
    QWidget* memeLibraryRows() const { return m_libraryRows; }
    QLabel* memeLibrarySummary() const { return m_librarySummary; }
    QPushButton* editLibraryButton() const { return m_editLibrary; }
    QPushButton* openFolderButton() const { return m_openFolder; }
    QLabel* folderNote() const { return m_folderNote; }
    QPushButton* reloadLibraryButton() const { return m_reloadLibrary; }
    // The meme library editor while its sheet is open.
    QDialog* memeEditor() const { return m_memeEditor; }

    void showMemeEditor();

private:
    void render();

    SettingsPageContext m_context;
    QList<SelectableCard*> m_roleCards;
    QLabel* m_rolesCaption = nullptr;
    QList<SelectableCard*> m_personaCards;
    MascotPreviewView* m_preview = nullptr;
    QList<QPushButton*> m_mascotSegments;
    ColorSchemeSwatchPicker* m_schemes = nullptr;
    QCheckBox* m_memeSwitch = nullptr;
    QWidget* m_libraryRows = nullptr;
    QLabel* m_librarySummary = nullptr;
    QPushButton* m_editLibrary = nullptr;
    QPushButton* m_openFolder = nullptr;
    QLabel* m_folderNote = nullptr;
    QPushButton* m_reloadLibrary = nullptr;
    QPointer<QDialog> m_memeEditor;
};
