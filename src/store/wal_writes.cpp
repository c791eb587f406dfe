/*
 * Forwards SQLite's file calls to the default VFS and holds back only the writes to a log, in a
 * string kept inside the file object. A log write either extends that string or pushes it out
 * first, and calls that depend on the file's contents push it out before they forward.
 * GatheringVFS registers the wrapper once, and SQLite then reaches the rest through the method
 * table that xOpen installs as its last step. Pacing is separate: a successful database write
 * reports its size to the innermost pacer of its own thread, which may sleep.
 */
#include "store/wal_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace cardora::store {
namespace {

// Innermost live pacer of this thread, or null. Being thread_local, it needs no lock and leaves
// other threads at full speed.
thread_local PacedDatabaseWrites* paced = nullptr;

constexpr const char* kName = "cardora-gather";
constexpr size_t kFrameHeader = 24;
// Compared after an append, so the buffer can pass it by part of a page: with 4096-byte pages, 254
// frames are 1046480 bytes, and the page of frame 255 brings 1050600 and a flush.
constexpr size_t kFlushAt = size_t{1} << 20;
constexpr size_t kChunk = size_t{124} << 10;

// The file object SQLite allocates (szOsFile bytes): this header, then the
// default VFS's own file object.
struct File {
  sqlite3_file base;  // pMethods points at kMethods
  sqlite3_file* real;
  bool wal;
  bool database;  // the main database file
  bool commitPage;  // the next write is the page of a commit frame
  sqlite3_int64 start;
  // Stays empty for a file that is not a log, which makes flush a no-op there.
  std::string gathered;  // the bytes of [start, start + size)
};

// Rounded up to a multiple of 16 so that the default VFS's object behind it is aligned: a 72-byte
// File would take 80 bytes.
constexpr size_t kHeaderSize = (sizeof(File) + 15) & ~size_t{15};

sqlite3_vfs* realVFS(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
// base is the first member, so SQLite's pointer is also the address of the File.
File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// The default VFS on Unix takes at most 128 KiB less one byte per write.
int flush(File* f) {
  int rc = SQLITE_OK;
  // A run of 164800 bytes goes out as 126976 and then 37824 bytes. The first failure ends the
  // loop, so no later chunk is written past a gap.
  for (size_t at = 0; at < f->gathered.size() && rc == SQLITE_OK; at += kChunk) {
    const size_t n = std::min(kChunk, f->gathered.size() - at);
    rc = f->real->pMethods->xWrite(f->real, f->gathered.data() + at, static_cast<int>(n),
                                   f->start + static_cast<sqlite3_int64>(at));
  }
  // Cleared after a failure too: the caller gets the error and no later call repeats the bytes.
  // Being empty also makes the next log write set start anew.
  f->gathered.clear();
  return rc;
}

bool commitHeader(const void* data, int amount) {
  // The log's own header has 32 bytes and a page at least 512, so the length alone tells a frame
  // header apart.
  if (amount != static_cast<int>(kFrameHeader)) return false;
  const auto* b = static_cast<const unsigned char*>(data);
  // Only zero or nonzero matters, so the big-endian number needs no decoding: 0,0,0,2 is a commit,
  // 0,0,0,0 is not.
  return (b[4] | b[5] | b[6] | b[7]) != 0;  // the database size after a commit
}

int xClose(sqlite3_file* file) {
  File* f = self(file);
  const int flushed = flush(f);
  // Closed even when the flush failed, or the file underneath would stay open. The flush error
  // wins over the result of this call.
  const int rc = f->real->pMethods->xClose(f->real);
  // SQLite frees the object as raw memory, so the string made by placement new in xOpen has to be
  // destroyed by hand.
  f->gathered.~basic_string();
  return flushed != SQLITE_OK ? flushed : rc;
}

int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  File* f = self(file);
  // A writer may read back pages it spilled earlier in the same transaction, and these can still
  // be in memory.
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = self(file);
  if (!f->wal) {
    const int rc = f->real->pMethods->xWrite(f->real, data, amount, offset);
    // Counted only after success, and after the write, so a pause never delays the bytes that
    // caused it.
    if (f->database && rc == SQLITE_OK) PacedDatabaseWrites::Wrote(static_cast<size_t>(amount));
    return rc;
  }
  // With start 32 and 24 bytes gathered, only offset 56 continues the run. An empty buffer takes
  // any offset as its new start.
  if (f->gathered.empty() || offset != f->start + static_cast<sqlite3_int64>(f->gathered.size())) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    f->start = offset;
  }
  f->gathered.append(static_cast<const char*>(data), static_cast<size_t>(amount));
  // Returns ahead of the size check, so a commit header waits for its page and both go out in one
  // flush.
  if (commitHeader(data, amount)) {
    f->commitPage = true;
    return SQLITE_OK;
  }
  if (f->commitPage || f->gathered.size() >= kFlushAt) {
    f->commitPage = false;
    return flush(f);
  }
  return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int level) { return self(file)->real->pMethods->xLock(self(file)->real, level); }
int xUnlock(sqlite3_file* file, int level) { return self(file)->real->pMethods->xUnlock(self(file)->real, level); }
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return self(file)->real->pMethods->xCheckReservedLock(self(file)->real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
  File* f = self(file);
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) { return self(file)->real->pMethods->xSectorSize(self(file)->real); }
int xDeviceCharacteristics(sqlite3_file* file) {
  return self(file)->real->pMethods->xDeviceCharacteristics(self(file)->real);
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return self(file)->real->pMethods->xShmMap(self(file)->real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return self(file)->real->pMethods->xShmLock(self(file)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { self(file)->real->pMethods->xShmBarrier(self(file)->real); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  return self(file)->real->pMethods->xShmUnmap(self(file)->real, deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  File* f = self(file);
  // A mapping shows the file's bytes, not those in gathered, so they must be written first.
  if (int rc = flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFetch(f->real, offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return self(file)->real->pMethods->xUnfetch(self(file)->real, offset, p);
}

// Version 3: the default VFS of a system that supports write-ahead logging.
const sqlite3_io_methods kMethods = {
    3,           xClose,      xRead,       xWrite,        xTruncate, xSync,     xFileSize,
    xLock,       xUnlock,     xCheckReservedLock,         xFileControl,         xSectorSize,
    xDeviceCharacteristics,   xShmMap,     xShmLock,      xShmBarrier,          xShmUnmap,
    xFetch,      xUnfetch,
};

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = self(file);
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
  // Zeroed so that a null pMethods after a failed open reliably means that nothing was set.
  std::memset(real, 0, static_cast<size_t>(realVFS(vfs)->szOsFile));
  const int rc = realVFS(vfs)->xOpen(realVFS(vfs), name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // A VFS that sets pMethods wants xClose even after a failed open. Clearing our own pointer
    // then keeps SQLite from closing this half-built object.
    if (real->pMethods != nullptr) real->pMethods->xClose(real);
    f->base.pMethods = nullptr;
    return rc;
  }
  // The method table offers xFetch and xUnfetch, which exist only from version 3, so an older file
  // object could not serve them.
  if (real->pMethods->iVersion < 3) {
    real->pMethods->xClose(real);
    f->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  f->real = real;
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->commitPage = false;
  f->start = 0;
  // Built only once no failure can follow, since the error paths above do not destroy it.
  new (&f->gathered) std::string();
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return realVFS(vfs)->xDelete(realVFS(vfs), name, syncDir);
}
int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return realVFS(vfs)->xAccess(realVFS(vfs), name, flags, out);
}
int xFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return realVFS(vfs)->xFullPathname(realVFS(vfs), name, n, out);
}
void* xDlOpen(sqlite3_vfs* vfs, const char* name) { return realVFS(vfs)->xDlOpen(realVFS(vfs), name); }
void xDlError(sqlite3_vfs* vfs, int n, char* out) { realVFS(vfs)->xDlError(realVFS(vfs), n, out); }
void (*xDlSym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void) {
  return realVFS(vfs)->xDlSym(realVFS(vfs), lib, symbol);
}
void xDlClose(sqlite3_vfs* vfs, void* lib) { realVFS(vfs)->xDlClose(realVFS(vfs), lib); }
int xRandomness(sqlite3_vfs* vfs, int n, char* out) { return realVFS(vfs)->xRandomness(realVFS(vfs), n, out); }
int xSleep(sqlite3_vfs* vfs, int micros) { return realVFS(vfs)->xSleep(realVFS(vfs), micros); }
int xCurrentTime(sqlite3_vfs* vfs, double* out) { return realVFS(vfs)->xCurrentTime(realVFS(vfs), out); }
int xGetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return realVFS(vfs)->xGetLastError(realVFS(vfs), n, out);
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return realVFS(vfs)->xCurrentTimeInt64(realVFS(vfs), out);
}

}  // namespace

PacedDatabaseWrites::PacedDatabaseWrites(size_t bytes, std::chrono::microseconds pause,
                                         const std::atomic<int>& hurry)
    : every_(bytes), pause_(pause), hurry_(hurry), outer_(paced) {
  // Pacers nest: the new one hides the outer one, whose count stands still until the destructor
  // restores it. They must therefore end in reverse order on the thread that made them.
  paced = this;
}

PacedDatabaseWrites::~PacedDatabaseWrites() { paced = outer_; }

void PacedDatabaseWrites::Wrote(size_t bytes) {
  PacedDatabaseWrites* p = paced;
  if (p == nullptr) return;
  p->since_ += bytes;
  if (p->since_ < p->every_) return;
  // Reset to zero, not reduced by every_, so a surplus is dropped: at 4096, one write of 10000
  // bytes earns one pause. The count restarts even when hurry skips the sleep.
  p->since_ = 0;
  // Relaxed is enough, as the value only decides whether to sleep and guards no other data.
  if (p->hurry_.load(std::memory_order_relaxed) == 0) std::this_thread::sleep_for(p->pause_);
}

namespace {
// Only stores the choice; GatheringVFS registers and returns its name whatever this holds.
std::atomic<bool> gathered{true};
}  // namespace

void GatherLogWrites(bool on) { gathered.store(on); }
bool LogWritesGathered() { return gathered.load(); }

base::Result<const char*> GatheringVFS() {
  static sqlite3_vfs vfs;
  // Starts as an error, so an early return from the lambda reads as a failure. call_once does not
  // run again, so a failure lasts for the life of the process.
  static int registered = SQLITE_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr || real->iVersion < 2 || real->xCurrentTimeInt64 == nullptr) return;
    vfs = sqlite3_vfs{};
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: our header and the default VFS's object behind
    // it.
    vfs.szOsFile = static_cast<int>(kHeaderSize) + real->szOsFile;
    vfs.mxPathname = real->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = real;
    vfs.xOpen = xOpen;
    vfs.xDelete = xDelete;
    vfs.xAccess = xAccess;
    vfs.xFullPathname = xFullPathname;
    vfs.xDlOpen = xDlOpen;
    vfs.xDlError = xDlError;
    vfs.xDlSym = xDlSym;
    vfs.xDlClose = xDlClose;
    vfs.xRandomness = xRandomness;
    vfs.xSleep = xSleep;
    vfs.xCurrentTime = xCurrentTime;
    vfs.xGetLastError = xGetLastError;
    vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    // The 0 keeps the default VFS in place. SQLite keeps the pointer itself, which is why vfs is
    // static.
    registered = sqlite3_vfs_register(&vfs, 0);
  });
  if (registered != SQLITE_OK) return std::unexpected(base::Error::New("store: write-ahead log VFS unavailable"));
  return kName;
}

}  // namespace cardora::store
