#pragma once

#include <QtGlobal>
#include <QString>
#include <QStringList>

// The heavy platform parts (meeting capture with FFmpeg and PulseAudio, the iCalendar provider, zip packs, the Secret
// Service through libsecret) are modules the program loads on first use, so an idle buddy maps only the libraries it
// uses. A module (and the sound player program, quillmere-sounds) is looked for next to the program (the build tree),
// in ../lib/quillmere beside it, and in the install prefix's lib/quillmere; never in the working folder or a path from
// the environment. A loaded module stays loaded.
namespace PlatformModule {

// The file name of module `name` ("meeting" -> "quillmere_meeting.so").
QString fileName(const QString& name);
QStringList searchDirectories();
// The module's entry `symbol`, loading the module the first time; null when either cannot be found (logged once per
// call). Safe on any thread.
QFunctionPointer resolve(const QString& name, const char* symbol);
// Whether module `name` has been loaded by this process.
bool isLoaded(const QString& name);
// Looks in `directory` first from now on (tests point it at the build tree's modules).
void addSearchDirectory(const QString& directory);

} // namespace PlatformModule
