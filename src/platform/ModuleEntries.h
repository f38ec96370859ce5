#pragma once

#include "integrations/CalendarAccessPrompter.h"

class AudioEncoding;
class CalendarDataProviding;
class MeetingCaptureBackend;
class MemePackArchiving;
class QProcessEnvironment;
class QString;
class SecretStore;

// The modules' entry points, each resolved by name after loading; each create entry makes one object the caller owns.
// Declared here so the loaders and the modules agree on their types.
extern "C" {
// In "meeting": X11 with PulseAudio, and FFmpeg.
MeetingCaptureBackend* quillmere_create_meeting_capture_backend();
AudioEncoding* quillmere_create_audio_encoding();
// In "calendar": iCalendar folders through libical.
CalendarDataProviding* quillmere_create_calendar_provider(const QString& dataDirectory,
                                                          const QProcessEnvironment& environment,
                                                          const CalendarAccessPrompter& prompter);
// In "memepacks": zip through libzip.
MemePackArchiving* quillmere_create_meme_pack_archiver();
// In "secrets": the Secret Service through libsecret.
SecretStore* quillmere_create_secret_store();
}
