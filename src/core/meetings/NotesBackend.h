#pragma once

#include <qcoro/qcorotask.h>

#include "meetings/NotesRequest.h"
#include "meetings/NotesResponse.h"

// What the note taker calls for chunk and merge requests. Throws NoteTakerError, or the transport's own error.
class NotesBackend
{
public:
    virtual ~NotesBackend() = default;
    virtual QCoro::Task<NotesResponse> complete(NotesRequest request) = 0;
};
