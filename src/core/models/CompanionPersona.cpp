/*
 * Maps personas to their stored names and back through the EnumTraits table in the header, and
 * holds the texts that present each one to the user. The stored name and the label are
 * independent: doomedCreature is stored under that name but shown as "Academically Doomed
 * Creature", so a label can be reworded without touching saved settings.
 */
#include "models/CompanionPersona.h"

namespace CompanionPersonas {

QString rawValue(CompanionPersona persona)
{
    return Json::enumName(persona);
}

// Gives nothing for a name that is not in the table; a label such as "Classic" is not accepted in
// place of "classic".
std::optional<CompanionPersona> fromRawValue(const QString& raw)
{
    return Json::enumFromName<CompanionPersona>(raw);
}

QList<CompanionPersona> allCases()
{
    return Json::allCases<CompanionPersona>();
}

// The three switches below have no default branch and must each cover every enumerator; a persona
// left out of one would get an empty text there.
QString displayName(CompanionPersona persona)
{
    switch (persona) {
    case CompanionPersona::classic:
        return QStringLiteral("Classic");
    case CompanionPersona::deadpanRoommate:
        return QStringLiteral("Deadpan Roommate");
    case CompanionPersona::doomedCreature:
        return QStringLiteral("Academically Doomed Creature");
    case CompanionPersona::judgmentalAnimal:
        return QStringLiteral("Quietly Judgmental Animal");
    case CompanionPersona::allergicToSincerity:
        return QStringLiteral("Supportive (Allergic to Sincerity)");
    }
    return QString();
}

QString tagline(CompanionPersona persona)
{
    switch (persona) {
    case CompanionPersona::classic:
        return QStringLiteral("The original Quillmere \u2014 warm, concise, no bit.");
    case CompanionPersona::deadpanRoommate:
        return QStringLiteral("Someone nearby who has witnessed this exact disaster before.");
    case CompanionPersona::doomedCreature:
        return QStringLiteral("A tiny companion surviving college alongside you.");
    case CompanionPersona::judgmentalAnimal:
        return QStringLiteral("A creature that noticed exactly what happened.");
    case CompanionPersona::allergicToSincerity:
        return QStringLiteral("Cares too much to be casual, and is trying anyway.");
    }
    return QString();
}

// Lower case and missing full stops in some lines are part of the voice.
QString sampleLine(CompanionPersona persona)
{
    switch (persona) {
    case CompanionPersona::classic:
        return QStringLiteral("You have a deadline tomorrow \u2014 want to plan it out?");
    case CompanionPersona::deadpanRoommate:
        return QStringLiteral("unfortunate. now expectations exist");
    case CompanionPersona::doomedCreature:
        return QStringLiteral("wait all three tonight");
    case CompanionPersona::judgmentalAnimal:
        return QStringLiteral("that appears to be a different textbook");
    case CompanionPersona::allergicToSincerity:
        return QStringLiteral("obviously. disgusting question. next");
    }
    return QString();
}

} // namespace CompanionPersonas
