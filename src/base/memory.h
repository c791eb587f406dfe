// How the process's allocator keeps the memory it frees.
#pragma once

namespace cardora::base {

// Keeps freed heap memory for reuse instead of handing it back to the
// system as soon as the free space at the top of the heap passes 128 KiB,
// and serves blocks under 32 MiB from the heap instead of mapping and
// unmapping each one. Memory handed back is faulted in again page by page
// when the heap grows anew, and in a virtual machine a fault costs tens of
// microseconds: a hand settlement that regrew the heap took 1-3 ms of CPU
// instead of 0.3. Free space at the top of a heap (glibc keeps one per
// arena) is handed back only past 256 MiB.
// The server calls this first thing; the store's benchmarks too, so that
// they measure what the server does. Does nothing where the C library is
// not glibc.
void RetainFreedMemory();

}  // namespace cardora::base
