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

// The most heaps (glibc's arenas) the server's threads share.
inline constexpr int kAllocatorArenas = 4;

// Makes every thread share kAllocatorArenas heaps. glibc gives threads up to
// eight heaps per core (64 here), each keeping what was freed in it (see
// above) for the threads that use it: with the request workers each building
// views of a busy table, the server held over a gigabyte of freed memory
// for a live heap of 12 MB. Each thread keeps its own cache of small blocks
// in front of the heaps, so a few heaps are enough for the request workers.
// The server calls this first thing, before it starts a thread; like the
// above, nothing where the C library is not glibc.
void ShareAllocatorArenas();

}  // namespace cardora::base
