/*
 * Exports two C-named factories for meeting capture and audio encoding; each call makes a new
 * object the caller owns.
 */
#include <QtGlobal>

#include "platform/FFmpegAudio.h"
#include "platform/ModuleEntries.h"
#include "platform/X11PulseCaptureBackend.h"

extern "C" Q_DECL_EXPORT MeetingCaptureBackend* quillmere_create_meeting_capture_backend()
{
    return new X11PulseCaptureBackend();
}

extern "C" Q_DECL_EXPORT AudioEncoding* quillmere_create_audio_encoding()
{
    return new FFmpegAudio();
}
