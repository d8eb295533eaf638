#include "platform/MemoryReuse.h"

#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace norvash {

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // The allocator would raise these limits itself as it sees large blocks
    // come and go, but only as far as the largest block freed so far, and it
    // hands back the free end of a thread's heap above twice that. Fixed at
    // the top of its own range instead: blocks up to 16 MiB come from the
    // heaps, and up to 32 MiB of free space stays at each heap's end.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
#endif
    // Elsewhere the system allocator keeps freed memory on its own terms.
}

} // namespace norvash
