/*
 * Puts a thin VFS in front of SQLite's default one, so that a thread can slow down its own writes
 * to a main database file. Each opened file is a small header followed by the default VFS's file
 * object in the same allocation, and the file methods forward to that inner object. A successful
 * write to a main database file then reports its size to the calling thread's current pacer, found
 * through a thread-local pointer, which may pause the thread before the write returns. A pacer
 * therefore has to be constructed on the thread that does the writing, before the writes begin.
 */
#include "store/paced_writes.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace cardora::store {
namespace {

// The innermost live pacer of this thread, or null; the constructor sets it and the destructor
// puts the previous one back.
thread_local PacedDatabaseWrites* paced = nullptr;

constexpr const char* kName = "cardora-paced";

// The file object SQLite allocates (szOsFile bytes): this header, then the
// default VFS's own file object.
struct File {
  sqlite3_file base;  // pMethods points at kMethods
  // Points into this same allocation, just past the header, so it is never freed separately.
  sqlite3_file* real;
  // False for logs, journals and temporary files, whose writes go uncounted.
  bool database;  // the main database file
};

// Rounded up to a multiple of 16 so that the inner file object stays aligned: a 24-byte header
// gives (24 + 15) & ~15 = 32.
constexpr size_t kHeaderSize = (sizeof(File) + 15) & ~size_t{15};

// The default VFS must receive its own pointer, not the wrapper's, since its methods may read
// their own pAppData from it.
sqlite3_vfs* realVFS(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
sqlite3_file* under(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int xClose(sqlite3_file* file) { return under(file)->pMethods->xClose(under(file)); }
int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return under(file)->pMethods->xRead(under(file), out, amount, offset);
}
int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // The write comes first, so a pause delays only the return to SQLite, and a failed write is not
  // counted.
  const int rc = under(file)->pMethods->xWrite(under(file), data, amount, offset);
  if (reinterpret_cast<File*>(file)->database && rc == SQLITE_OK) {
    PacedDatabaseWrites::Wrote(static_cast<size_t>(amount));
  }
  return rc;
}
int xTruncate(sqlite3_file* file, sqlite3_int64 size) { return under(file)->pMethods->xTruncate(under(file), size); }
int xSync(sqlite3_file* file, int flags) { return under(file)->pMethods->xSync(under(file), flags); }
int xFileSize(sqlite3_file* file, sqlite3_int64* size) { return under(file)->pMethods->xFileSize(under(file), size); }
int xLock(sqlite3_file* file, int level) { return under(file)->pMethods->xLock(under(file), level); }
int xUnlock(sqlite3_file* file, int level) { return under(file)->pMethods->xUnlock(under(file), level); }
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return under(file)->pMethods->xCheckReservedLock(under(file), out);
}
int xFileControl(sqlite3_file* file, int op, void* arg) {
  return under(file)->pMethods->xFileControl(under(file), op, arg);
}
int xSectorSize(sqlite3_file* file) { return under(file)->pMethods->xSectorSize(under(file)); }
int xDeviceCharacteristics(sqlite3_file* file) {
  return under(file)->pMethods->xDeviceCharacteristics(under(file));
}
int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return under(file)->pMethods->xShmMap(under(file), region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return under(file)->pMethods->xShmLock(under(file), offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { under(file)->pMethods->xShmBarrier(under(file)); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) { return under(file)->pMethods->xShmUnmap(under(file), deleteFlag); }
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return under(file)->pMethods->xFetch(under(file), offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return under(file)->pMethods->xUnfetch(under(file), offset, p);
}

// Version 3: the default VFS of a system that supports write-ahead logging.
const sqlite3_io_methods kMethods = {
    3,           xClose,      xRead,       xWrite,        xTruncate, xSync,     xFileSize,
    xLock,       xUnlock,     xCheckReservedLock,         xFileControl,         xSectorSize,
    xDeviceCharacteristics,   xShmMap,     xShmLock,      xShmBarrier,          xShmUnmap,
    xFetch,      xUnfetch,
};

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  File* f = reinterpret_cast<File*>(file);
  auto* inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
  // Zeroed so that a null pMethods after a failed open reliably means there is nothing to close.
  std::memset(inner, 0, static_cast<size_t>(realVFS(vfs)->szOsFile));
  const int rc = realVFS(vfs)->xOpen(realVFS(vfs), name, inner, flags, outFlags);
  if (rc != SQLITE_OK) {
    // SQLite's rule is that a failed open which set pMethods still needs xClose. That is done
    // here, and the outer pMethods is cleared so that SQLite does not call the wrapper's xClose
    // while real is unset.
    if (inner->pMethods != nullptr) inner->pMethods->xClose(inner);
    f->base.pMethods = nullptr;
    return rc;
  }
  // kMethods announces version 3, so SQLite may call the shared-memory and fetch methods, which an
  // older inner table does not have.
  if (inner->pMethods->iVersion < 3) {
    inner->pMethods->xClose(inner);
    f->base.pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  f->real = inner;
  f->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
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

// Keeps a reference to hurry, which must outlive this object. Pacers on one thread nest: while an
// inner one lives, the outer one counts nothing.
PacedDatabaseWrites::PacedDatabaseWrites(size_t bytes, std::chrono::microseconds pause,
                                         const std::atomic<int>& hurry, Sleep sleep)
    : every_(bytes), pause_(pause), hurry_(hurry), sleep_(std::move(sleep)), outer_(paced) {
  if (!sleep_) sleep_ = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
  paced = this;
}

// Restores the pointer of the current thread, so pacers must be destroyed on the thread that made
// them, in reverse order.
PacedDatabaseWrites::~PacedDatabaseWrites() { paced = outer_; }

void PacedDatabaseWrites::Wrote(size_t bytes) {
  PacedDatabaseWrites* p = paced;
  if (p == nullptr) return;
  p->since_ += bytes;
  if (p->since_ < p->every_) return;
  // The excess is dropped: with every_ at 10000 and writes of 4096, the third reaches 12288,
  // pauses once and counting restarts at 0, not 2288.
  p->since_ = 0;
  // Relaxed is enough because the value only decides whether to sleep and guards no other data. It
  // is read once, so raising it does not cut short a pause already begun.
  if (p->hurry_.load(std::memory_order_relaxed) == 0) p->sleep_(p->pause_);
}

base::Result<const char*> PacingVFS() {
  // Static because SQLite keeps the pointer after registration.
  static sqlite3_vfs vfs;
  // Stays an error when the setup below returns early; since that runs once, later calls then fail
  // as well.
  static int registered = SQLITE_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr || real->iVersion < 2 || real->xCurrentTimeInt64 == nullptr) return;
    vfs = sqlite3_vfs{};
    // Version 2 covers xCurrentTimeInt64 and keeps SQLite away from the version 3 system-call
    // members, which stay null.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, leaving room for the inner object after the
    // header.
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
    registered = sqlite3_vfs_register(&vfs, 0);
  });
  if (registered != SQLITE_OK) return std::unexpected(base::Error::New("store: pacing VFS unavailable"));
  return kName;
}

}  // namespace cardora::store
