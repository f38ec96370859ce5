/*
 * Checks that the symbol names listed here can be drawn, in two ways. Names for the settings and
 * the setup assistant are looked up with hasDrawing(), while the chat's are painted into an image
 * whose touched pixels are counted. A symbol newly used in the interface is covered only once its
 * name is in one of the lists, except for the category symbols, which are read from the code.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "meetings/NotesSymbolView.h"
#include "settings/SettingsCategory.h"
#include "settings/SettingsSymbolView.h"

namespace {

// Every system symbol name the settings window, the setup assistant and the chat panel's drawn symbols use.
const char* const settingsSymbols[] = {
    // Appearance, Companion, Check-ins, Connections, Memory & Privacy, Sync sections.
    "circle.lefthalf.filled",
    "paintpalette",
    "power",
    "checklist",
    "theatermasks",
    "pawprint",
    "photo.on.rectangle.angled",
    "moon.stars",
    "clock.badge",
    "bell.badge",
    "graduationcap",
    "calendar",
    "camera.viewfinder",
    "brain",
    "eye",
    "eye.slash",
    "hand.raised",
    "clock.arrow.circlepath",
    "trash",
    "lock.shield",
    "arrow.triangle.2.circlepath",
    // The Advanced page's sections and the first diagnostics section.
    "clock",
    "folder",
    "calendar.day.timeline.left",
    "internaldrive",
    "stethoscope",
    // Selectable cards.
    "circle",
    "largecircle.fill.circle",
    // The setup assistant.
    "checkmark.circle.fill",
    "keyboard",
};

// Some names, such as "trash", are in both lists because a different view draws them here.
const char* const chatSymbols[] = {
    "video",
    "record.circle",
    "doc.text",
    "doc.text.magnifyingglass",
    "xmark",
    "checklist",
    "calendar.badge.plus",
    "bell.badge",
    "gearshape",
    "trash",
    "exclamationmark.triangle",
    "exclamationmark.triangle.fill",
    "info.circle.fill",
    "stop.circle.fill",
};

TEST(SymbolDrawingsTest, NoSymbolOfTheSettingsOrTheSetupAssistantFallsBackToTheDot)
{
    QStringList names;
    for (const char* name : settingsSymbols)
        names << QString::fromLatin1(name);
    // Asks for the categories themselves, so a new one is checked without touching the list above.
    for (SettingsCategory category : SettingsCategories::allCases())
        names << SettingsCategories::symbol(category);
    for (const QString& name : names)
        EXPECT_TRUE(SettingsSymbolView::hasDrawing(name)) << name.toStdString();
    // Shows that the lookup can say no, without which the loop would prove nothing.
    EXPECT_FALSE(SettingsSymbolView::hasDrawing(QStringLiteral("no.such.symbol")));
}

TEST(SymbolDrawingsTest, EveryChatSymbolDrawsSomething)
{
    for (const char* name : chatSymbols) {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this leftovers could count as ink.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        NotesSymbolView::paint(painter, QString::fromLatin1(name), QRectF(image.rect()), Qt::black);
        painter.end();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        }
        // More than 20 of the 1024 pixels must have some opacity, so a blank image or a few stray
        // dots fail.
        EXPECT_GT(inked, 20) << name;
    }
}

} // namespace
