/*
 * Supplies the built-in video-site check-in rule, built anew with a fresh id at each call. As the
 * id differs every time, the fixed name is what identifies the template.
 */
#include "checkins/AccountabilityRule.h"

#include "util/Uuids.h"

QString AccountabilityRule::youtubeTemplateName()
{
    // Changing this text would leave templates stored under the old name unrecognised.
    return QStringLiteral("Extended YouTube check-in (template)");
}

AccountabilityRule AccountabilityRule::youtubeTemplate(const QDateTime& now)
{
    AccountabilityRule rule;
    rule.id = Uuids::make();
    rule.name = youtubeTemplateName();
    // Stays off until something enables it; the category and the time window are left unset, so no
    // hour is excluded.
    rule.enabled = false;
    rule.trigger.kind = RuleTrigger::Kind::application;
    rule.trigger.applicationNames = {QStringLiteral("YouTube")};
    // The macOS browsers' bundle ids, then the X11 classes of the same browsers (compared ignoring case).
    rule.trigger.bundleIdentifiers = {
        QStringLiteral("com.apple.Safari"), QStringLiteral("com.google.Chrome"), QStringLiteral("firefox"),
        QStringLiteral("google-chrome"),    QStringLiteral("chromium"),          QStringLiteral("brave-browser"),
        QStringLiteral("microsoft-edge"),
    };
    rule.trigger.domains = {QStringLiteral("youtube.com")};
    rule.trigger.thresholdMinutes = 90;
    rule.excludedModes = {CoachMode::relaxing, CoachMode::exercising};
    rule.cooldownMinutes = 120;
    rule.responseStyle = InterventionStyle::gentle;
    rule.createdAt = now;
    rule.updatedAt = now;
    return rule;
}
