/*
 * Completes a set of options in place: a service pointer that is still null gets its default
 * implementation, and one the caller has set is kept. A caller can thus swap a single service by
 * setting it beforehand, and a second call replaces nothing.
 */
#include "PlatformFactory.h"

#include <QProcessEnvironment>

#include "platform/LazyAudioEncoding.h"
#include "platform/LazyCalendarProvider.h"
#include "platform/LazyMeetingCaptureBackend.h"
#include "platform/LazyMemePackArchiver.h"
#include "platform/LazySecretStore.h"
#include "platform/PermissionService.h"
#include "platform/ScreenCaptureService.h"
#include "platform/SystemFrontmostAppProvider.h"
#include "storage/JSONFileStore.h"

namespace PlatformFactory {

void fill(AppCoordinatorOptions& options)
{
    if (!options.frontmostProvider)
        options.frontmostProvider = std::make_shared<SystemFrontmostAppProvider>();
    if (!options.permissions)
        options.permissions = std::make_shared<PermissionService>();
    if (!options.capturer)
        options.capturer = std::make_shared<ScreenCaptureService>();
    if (!options.secretStore)
        options.secretStore = std::make_shared<LazySecretStore>();
    // The directory, environment and prompter are read only here, so they must be set before this
    // call to reach the default calendar provider. Both value_or fallbacks are evaluated even when
    // the option holds a value.
    if (!options.calendarProvider) {
        const QString directory = options.directory.value_or(JSONFileStore::defaultDirectory());
        options.calendarProvider = std::make_shared<LazyCalendarProvider>(
            directory, options.environment.value_or(QProcessEnvironment::systemEnvironment()),
            options.calendarAccessPrompter);
    }
    if (!options.meetingCaptureBackend)
        options.meetingCaptureBackend = std::make_shared<LazyMeetingCaptureBackend>();
    if (!options.audioEncoding)
        options.audioEncoding = std::make_shared<LazyAudioEncoding>();
    if (!options.memePackArchiver)
        options.memePackArchiver = std::make_shared<LazyMemePackArchiver>();
}

} // namespace PlatformFactory
