/*
 * Asks glibc to trim its heaps, leaving no spare padding on top.
 */
#include "base/Memory.h"

#include <malloc.h>

namespace flumari::base {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace flumari::base
