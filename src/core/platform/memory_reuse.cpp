#include "core/platform/memory_reuse.h"

#include <cstdlib> // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Platform {

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Blocks below 4 MiB come from the heap (an answer of two million
    // characters), so freeing one leaves its pages for the next; up to
    // 32 MiB free at the heap's top stays mapped. Larger blocks (a 25 MB
    // tool result) still go straight back to the system.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TOP_PAD, 4 * 1024 * 1024);
#endif
}

} // namespace Platform
