#pragma once

#include <memory>

class AudioEncoding;
class CalendarDataProviding;
class FrontmostAppProviding;
class MeetingCaptureBackend;
class MemePackArchiving;
class PermissionProviding;
class ScreenCapturing;

// What the core falls back to where it was given no platform service: each behaves as the real one does on a
// machine without a display, a sound server, calendars or codecs. Nothing is in front, nothing may be captured,
// requests are refused and work that needs the missing service fails with a readable error.
namespace UnavailablePlatform {

std::shared_ptr<FrontmostAppProviding> frontmostProvider();
std::shared_ptr<PermissionProviding> permissions();
std::shared_ptr<ScreenCapturing> capturer();
std::shared_ptr<CalendarDataProviding> calendarProvider();
std::shared_ptr<MeetingCaptureBackend> meetingCaptureBackend();
std::shared_ptr<const AudioEncoding> audioEncoding();
std::shared_ptr<const MemePackArchiving> memePackArchiver();

} // namespace UnavailablePlatform
