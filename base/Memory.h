// The C library's allocator keeps freed memory for reuse, in one arena per thread that
// allocated; after a pipeline's streaming threads have gone, most of theirs stays resident.
#pragma once

namespace flumari::base {

// Gives the free memory of every allocator arena back to the system.
void ReturnFreedMemory();

}  // namespace flumari::base
