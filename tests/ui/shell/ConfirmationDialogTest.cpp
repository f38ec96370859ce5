/*
 * Builds each listed confirmation under the light and the dark theme, shows it over a window and
 * checks its geometry, text and colours. Each pass makes a window and dialog of its own, so no
 * state passes between cases. The theme is applied before the dialog is built, and sizes,
 * positions and visibility are read only after it is presented and pending events have run. The
 * destructive click comes last because it settles the dialog's result.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "blocks/ConfirmationDialog.h"
#include "support/Contrast.h"
#include "theme/Theme.h"

namespace {

struct ConfirmationCase
{
    const char* title;
    // Empty rather than null when there is no message, since the test reads its first character.
    const char* message;
    const char* destructive;
    const char* cancel;
    // Null for a dialog of two buttons, whose default is then the cancelling one; a third button
    // takes the default instead.
    const char* other;
};

// Every confirmation of the app, as its window builds it.
const ConfirmationCase confirmations[] = {
    {"Forget everything?",
     "This permanently deletes everything Tobbin remembers about you: all notes, patterns, reference memory, "
     "observations, summaries, sessions, and chat history. Settings, rules, API keys, and activity history are kept.",
     "Forget everything", "Cancel", nullptr},
    {"Delete all memory?",
     "This permanently deletes everything the app remembers about you: all notes, patterns, reference memory, "
     "observations, summaries, sessions, and chat history. Settings, rules, API keys, and activity history are kept.",
     "Delete all memory", "Cancel", nullptr},
    {"Finish notes?", "", "Discard recording", "Continue recording", "Finish now"},
};

} // namespace

// One look for every confirmation: the same width whatever the length of its text, its question shown once, and
// its destructive choice in the error colour of the window's theme.
TEST(ConfirmationDialogTest, EveryConfirmationHasOneLookInBothThemes)
{
    for (ThemePreference theme : {ThemePreference::light, ThemePreference::dark}) {
        const Appearance appearance = *ThemePreferences::appearance(theme);
        for (const ConfirmationCase& c : confirmations) {
            SCOPED_TRACE(std::string(c.title) + (appearance == Appearance::dark ? " dark" : " light"));
            QWidget window;
            Theme::apply(&window, theme);
            window.show();
            auto* dialog = new ConfirmationDialog(QString::fromUtf8(c.title), QString::fromUtf8(c.message), &window);
            QPushButton* cancel = dialog->addButton(QString::fromUtf8(c.cancel), ConfirmationDialog::Role::cancel);
            QPushButton* destructive =
                dialog->addButton(QString::fromUtf8(c.destructive), ConfirmationDialog::Role::destructive);
            if (c.other)
                dialog->setDefaultButton(
                    dialog->addButton(QString::fromUtf8(c.other), ConfirmationDialog::Role::normal));
            else
                dialog->setDefaultButton(cancel);
            dialog->present();
            QCoreApplication::processEvents();

            EXPECT_EQ(dialog->width(), ConfirmationDialog::dialogWidth);
            // Counts the places that show the question: one for a window title equal to it, one
            // more for each visible label containing it. Shown in both it gives 2, in neither 0,
            // and both fail.
            int shown = dialog->windowTitle() == QString::fromUtf8(c.title) ? 1 : 0;
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                if (label->isVisible() && label->text().contains(QString::fromUtf8(c.title)))
                    ++shown;
                // Hidden labels are measured too.
                EXPECT_GE(Contrast::ofWidget(label), 4.5) << label->text().toStdString();
            }
            EXPECT_EQ(shown, 1) << "the question is shown once";
            // "Finish notes?" has an empty message, so it must have no message label at all, not a
            // blank one.
            EXPECT_EQ(dialog->messageLabel() != nullptr, *c.message != '\0');

            EXPECT_TRUE(Theme::isDestructive(destructive));
            EXPECT_FALSE(Theme::isDestructive(cancel));
            // Names the Active group because a widget palette's current group changes with window
            // activation.
            const QColor text = destructive->palette().color(QPalette::Active, QPalette::ButtonText);
            EXPECT_EQ(text, ZezerEzudu::error().resolve(appearance));
            EXPECT_GE(Contrast::ratio(text, destructive->palette().color(QPalette::Button)), 4.5);
            EXPECT_LT(dialog->buttons().indexOf(cancel), dialog->buttons().size());
            EXPECT_LT(cancel->x(), destructive->x()) << "the cancelling choice comes first";

            // The outcome is read straight after the click, with no events processed between.
            destructive->click();
            EXPECT_EQ(dialog->clickedButton(), destructive);
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
        }
    }
}
