// Every benchmark runs with the allocator set as the program's main sets it,
// before anything is allocated, so what is timed is what the program does.
#include "core/platform/memory_reuse.h"

namespace {
[[maybe_unused]] const bool configured = (Platform::keepFreedMemoryForReuse(), true);
}
