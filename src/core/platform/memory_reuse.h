#pragma once

namespace Platform {

// Makes the C allocator keep freed blocks of up to a few megabytes for the
// next allocation instead of handing each back to the system. A chat turn
// builds its answer in strings that grow, are copied and freed again; on
// virtual machines every fresh page costs a trap, which made those copies
// dominate a turn. Called once, first thing in main; a no-op where the
// allocator cannot be tuned.
void keepFreedMemoryForReuse();

} // namespace Platform
