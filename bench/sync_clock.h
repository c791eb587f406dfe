// The time a thread spends in SQLite's file syncs. InstallSyncClock
// registers, as the default VFS, a pass-through over the system's default
// one whose xSync adds its wall time to the calling thread's total
// (ThreadSyncMicros). Install it before the store opens its file: a
// connection keeps the VFS it was opened with.
//
// A benchmark that compares two code paths ending in the same durable
// commit subtracts each call's sync time from its wall time: what is left is
// the work of the path itself, without the disk's scatter, which on a shared
// machine is several times the difference being measured.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace cardora::benchsync {

inline thread_local double syncMicros = 0;
inline thread_local int64_t syncCalls = 0;

// The calling thread's time inside xSync so far, in microseconds, and its
// number of xSync calls.
inline double ThreadSyncMicros() { return syncMicros; }
inline int64_t ThreadSyncCalls() { return syncCalls; }

namespace detail {

struct SyncFile {
  sqlite3_file base;
  sqlite3_file* real;
};

inline constexpr size_t kSyncHeader = (sizeof(SyncFile) + 15) & ~size_t{15};

inline sqlite3_vfs* realOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
inline sqlite3_file* innerOf(sqlite3_file* f) { return reinterpret_cast<SyncFile*>(f)->real; }

inline int syncClose(sqlite3_file* f) { return innerOf(f)->pMethods->xClose(innerOf(f)); }
inline int syncRead(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return innerOf(f)->pMethods->xRead(innerOf(f), out, n, at);
}
inline int syncWrite(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  return innerOf(f)->pMethods->xWrite(innerOf(f), data, n, at);
}
inline int syncTruncate(sqlite3_file* f, sqlite3_int64 size) {
  return innerOf(f)->pMethods->xTruncate(innerOf(f), size);
}
inline int syncSync(sqlite3_file* f, int flags) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = innerOf(f)->pMethods->xSync(innerOf(f), flags);
  syncMicros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  ++syncCalls;
  return rc;
}
inline int syncFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return innerOf(f)->pMethods->xFileSize(innerOf(f), size);
}
inline int syncLock(sqlite3_file* f, int level) { return innerOf(f)->pMethods->xLock(innerOf(f), level); }
inline int syncUnlock(sqlite3_file* f, int level) { return innerOf(f)->pMethods->xUnlock(innerOf(f), level); }
inline int syncCheckReservedLock(sqlite3_file* f, int* out) {
  return innerOf(f)->pMethods->xCheckReservedLock(innerOf(f), out);
}
inline int syncFileControl(sqlite3_file* f, int op, void* arg) {
  return innerOf(f)->pMethods->xFileControl(innerOf(f), op, arg);
}
inline int syncSectorSize(sqlite3_file* f) { return innerOf(f)->pMethods->xSectorSize(innerOf(f)); }
inline int syncDeviceCharacteristics(sqlite3_file* f) {
  return innerOf(f)->pMethods->xDeviceCharacteristics(innerOf(f));
}
inline int syncShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return innerOf(f)->pMethods->xShmMap(innerOf(f), region, size, extend, out);
}
inline int syncShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return innerOf(f)->pMethods->xShmLock(innerOf(f), offset, n, flags);
}
inline void syncShmBarrier(sqlite3_file* f) { innerOf(f)->pMethods->xShmBarrier(innerOf(f)); }
inline int syncShmUnmap(sqlite3_file* f, int deleteFlag) {
  return innerOf(f)->pMethods->xShmUnmap(innerOf(f), deleteFlag);
}
inline int syncFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return innerOf(f)->pMethods->xFetch(innerOf(f), at, n, out);
}
inline int syncUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return innerOf(f)->pMethods->xUnfetch(innerOf(f), at, p);
}

inline const sqlite3_io_methods kSyncMethods = {
    3,           syncClose,  syncRead,     syncWrite,    syncTruncate,    syncSync,         syncFileSize,
    syncLock,    syncUnlock, syncCheckReservedLock,      syncFileControl, syncSectorSize,
    syncDeviceCharacteristics, syncShmMap, syncShmLock,  syncShmBarrier,  syncShmUnmap,     syncFetch,
    syncUnfetch,
};

inline int syncOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = reinterpret_cast<SyncFile*>(file);
  auto* inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kSyncHeader);
  std::memset(inner, 0, static_cast<size_t>(realOf(vfs)->szOsFile));
  const int rc = realOf(vfs)->xOpen(realOf(vfs), name, inner, flags, outFlags);
  if (rc != SQLITE_OK || inner->pMethods->iVersion < 3) {
    if (inner->pMethods != nullptr) inner->pMethods->xClose(inner);
    f->base.pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  f->real = inner;
  f->base.pMethods = &kSyncMethods;
  return SQLITE_OK;
}

inline int syncDelete(sqlite3_vfs* v, const char* name, int dir) { return realOf(v)->xDelete(realOf(v), name, dir); }
inline int syncAccess(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return realOf(v)->xAccess(realOf(v), name, flags, out);
}
inline int syncFullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return realOf(v)->xFullPathname(realOf(v), name, n, out);
}
inline void* syncDlOpen(sqlite3_vfs* v, const char* name) { return realOf(v)->xDlOpen(realOf(v), name); }
inline void syncDlError(sqlite3_vfs* v, int n, char* out) { realOf(v)->xDlError(realOf(v), n, out); }
inline void (*syncDlSym(sqlite3_vfs* v, void* lib, const char* symbol))(void) {
  return realOf(v)->xDlSym(realOf(v), lib, symbol);
}
inline void syncDlClose(sqlite3_vfs* v, void* lib) { realOf(v)->xDlClose(realOf(v), lib); }
inline int syncRandomness(sqlite3_vfs* v, int n, char* out) { return realOf(v)->xRandomness(realOf(v), n, out); }
inline int syncSleep(sqlite3_vfs* v, int micros) { return realOf(v)->xSleep(realOf(v), micros); }
inline int syncCurrentTime(sqlite3_vfs* v, double* out) { return realOf(v)->xCurrentTime(realOf(v), out); }
inline int syncGetLastError(sqlite3_vfs* v, int n, char* out) {
  return realOf(v)->xGetLastError(realOf(v), n, out);
}
inline int syncCurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  return realOf(v)->xCurrentTimeInt64(realOf(v), out);
}

}  // namespace detail

// Registers the timing VFS as the default once; false when the system's
// default VFS cannot be wrapped.
inline bool InstallSyncClock() {
  static sqlite3_vfs vfs;
  static int registered = SQLITE_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr || real->iVersion < 2 || real->xCurrentTimeInt64 == nullptr) return;
    using namespace detail;
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(kSyncHeader) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = "cardora-bench-sync-clock";
    vfs.pAppData = real;
    vfs.xOpen = syncOpen;
    vfs.xDelete = syncDelete;
    vfs.xAccess = syncAccess;
    vfs.xFullPathname = syncFullPathname;
    vfs.xDlOpen = syncDlOpen;
    vfs.xDlError = syncDlError;
    vfs.xDlSym = syncDlSym;
    vfs.xDlClose = syncDlClose;
    vfs.xRandomness = syncRandomness;
    vfs.xSleep = syncSleep;
    vfs.xCurrentTime = syncCurrentTime;
    vfs.xGetLastError = syncGetLastError;
    vfs.xCurrentTimeInt64 = syncCurrentTimeInt64;
    registered = sqlite3_vfs_register(&vfs, 1);
  });
  return registered == SQLITE_OK;
}

}  // namespace cardora::benchsync
