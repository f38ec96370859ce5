#pragma once

// The process's own memory.
namespace ProcessMemory {

// Gives the heap pages the allocator holds free back to the system. glibc keeps freed memory for reuse; after the
// start-up has parsed the stores (in short-lived JSON several times their size) that is tens of megabytes the
// program will not need again. Takes a few milliseconds; does nothing where the allocator has no such call.
void releaseFreedHeap();

} // namespace ProcessMemory
