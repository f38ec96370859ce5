#pragma once

#include <QString>

#include <set>

#include "models/AssistantRole.h"
#include "models/CoachMode.h"
#include "models/CompanionPersona.h"

// What the companion knows about the user's present moment when a chat turn starts. Built fresh for each
// turn, read once by the system prompt, never stored. An empty text means there is nothing to say.
struct SituationSnapshot
{
    SituationSnapshot(CoachMode mode, QString summary, QString referenceTOC, QString chronologicalIndex,
                      QString sessionInfo, QString unfinishedIntent, std::set<AssistantRole> roles,
                      CompanionPersona persona, QString currentForm);

    CoachMode mode;
    std::set<AssistantRole> roles;
    CompanionPersona persona;
    // The situation lines, one per line; opaque here.
    QString summary;
    // The mascot the user sees, e.g. "mouse (original color scheme)".
    QString currentForm;
    QString referenceTOC;
    QString chronologicalIndex;
    QString sessionInfo;
    // Open intents carried over from recent days, each line beginning "- ".
    QString unfinishedIntent;
};
