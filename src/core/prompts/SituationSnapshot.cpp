/*
 * Takes over one chat turn's texts and role set by moving them into the snapshot, unchecked and
 * unchanged.
 */
#include "prompts/SituationSnapshot.h"

#include <utility>

// In the initializers a repeated name means the parameter, so code added to the body would read
// moved-from texts.
SituationSnapshot::SituationSnapshot(CoachMode mode, QString summary, QString referenceTOC, QString chronologicalIndex,
                                     QString sessionInfo, QString unfinishedIntent, std::set<AssistantRole> roles,
                                     CompanionPersona persona, QString currentForm)
    : mode(mode), roles(std::move(roles)), persona(persona), summary(std::move(summary)),
      currentForm(std::move(currentForm)), referenceTOC(std::move(referenceTOC)),
      chronologicalIndex(std::move(chronologicalIndex)), sessionInfo(std::move(sessionInfo)),
      unfinishedIntent(std::move(unfinishedIntent))
{
}
