#pragma once

#include <QString>

#include "models/CompanionPersona.h"

// The texts that make the companion's voice. Pure functions; nothing is cached.
namespace PersonaPrompts {

// The crisis instruction every chat prompt carries after the voice block.
QString crisisBlock();
// The voice block of the classic persona, used instead of the shared core.
QString classicVoice();
// The shared style rules of the four non-classic personas.
QString sharedCore();
// The persona's own voice text; empty for classic.
QString voice(CompanionPersona persona);
// The voice block the chat prompt carries: the classic voice, or the shared core, a blank line and the voice.
QString voiceBlock(CompanionPersona persona);
// The check-in note, beginning with a blank line; empty for classic.
QString interventionVoiceNote(CompanionPersona persona);

} // namespace PersonaPrompts
