#include "meetings/ChunkNote.h"
