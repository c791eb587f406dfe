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
inline constexpr int kAllocatorArenas = 16;

// Makes every thread share at most kAllocatorArenas heaps. glibc gives
// threads up to eight heaps per core (64 on eight cores), each keeping what
// was freed in it (see above) for the threads that use it: with the request
// workers each building views of a busy table, the server held over a
// gigabyte of freed memory for a live heap of 12 MB. Fewer heaps keep less,
// but threads wait on each other's heap more: in the lobby's benchmark on
// two cores 4 heaps cost 9 % of the requests per second and 16 cost about
// as much as the noise (3 %), while fifteen accounts chatting at one table
// for two and a half minutes left the server at 41 MB with 4 heaps, 62 MB
// with 16 and 120 MB with 64. An operator's
// own MALLOC_ARENA_MAX (or glibc.malloc.arena_max) is left as it is.
// The server calls this first thing, before it starts a thread; like the
// above, nothing where the C library is not glibc.
void ShareAllocatorArenas();

}  // namespace cardora::base
