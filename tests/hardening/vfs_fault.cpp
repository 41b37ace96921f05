/*
 * Puts a layer between SQLite and its default VFS that makes chosen file operations fail on
 * request. Constructing a FaultVfs registers a copy of the real VFS as the default; its xOpen
 * wraps each file it opens, and the wrapper's methods ask Inject before passing the call to the
 * real file. The armed fault lives in one global state shared by all connections and threads, so
 * arming again replaces the fault before it. Only connections opened while the layer is registered
 * pass through it.
 */
#include "vfs_fault.h"

#include <sqlite3.h>

#include <cstring>

namespace {

constexpr const char* kVfsName = "mivex-fault";

// What is armed. Counters and flags are atomics: connections of several
// threads may run on the VFS at once.
struct FaultState {
  std::atomic<int> call{-1};
  std::atomic<int> nth{0};
  std::atomic<int> result{SQLITE_OK};
  std::atomic<bool> persistent{false};
  std::atomic<int> count{0};
  std::atomic<bool> triggered{false};
};

FaultState g_state;
// Looked up once and kept for the life of the program; g_vfs is static because SQLite keeps the
// pointer it is given at registration.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

// SQLITE_OK, or the armed result when this call is one that must fail.
int Inject(VfsCall call) {
  if (g_state.call.load() != static_cast<int>(call)) return SQLITE_OK;
  const int n = ++g_state.count;
  const int nth = g_state.nth.load();
  // nth counts from 1, and only calls of the armed kind count. With nth 2, call 1 passes and call
  // 2 fails; call 3 fails only if the fault is persistent.
  if (n == nth || (n > nth && g_state.persistent.load())) {
    g_state.triggered = true;
    return g_state.result.load();
  }
  return SQLITE_OK;
}

// Our file object, followed in memory by the real VFS's file object.
struct FaultFile {
  // Must stay the first member: SQLite hands back a pointer to it, which Real casts to the whole
  // FaultFile.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }

int FaultClose(sqlite3_file* file) {
  sqlite3_file* real = Real(file);
  return real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
}

int FaultRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int injected = Inject(VfsCall::kRead);
  if (injected != SQLITE_OK) {
    // SQLite expects a short read to leave zeros in the rest of the buffer.
    std::memset(buffer, 0, static_cast<size_t>(amount));
    return injected;
  }
  return RealMethods(file)->xRead(Real(file), buffer, amount, offset);
}

int FaultWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  const int injected = Inject(VfsCall::kWrite);
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xWrite(Real(file), buffer, amount, offset);
}

int FaultTruncate(sqlite3_file* file, sqlite3_int64 size) {
  const int injected = Inject(VfsCall::kTruncate);
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xTruncate(Real(file), size);
}

int FaultSync(sqlite3_file* file, int flags) {
  const int injected = Inject(VfsCall::kSync);
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xSync(Real(file), flags);
}

int FaultFileSize(sqlite3_file* file, sqlite3_int64* size) { return RealMethods(file)->xFileSize(Real(file), size); }

int FaultLock(sqlite3_file* file, int level) {
  const int injected = Inject(VfsCall::kLock);
  if (injected != SQLITE_OK) return injected;
  return RealMethods(file)->xLock(Real(file), level);
}

int FaultUnlock(sqlite3_file* file, int level) { return RealMethods(file)->xUnlock(Real(file), level); }

int FaultCheckReservedLock(sqlite3_file* file, int* reserved) {
  return RealMethods(file)->xCheckReservedLock(Real(file), reserved);
}

int FaultFileControl(sqlite3_file* file, int op, void* argument) {
  return RealMethods(file)->xFileControl(Real(file), op, argument);
}

int FaultSectorSize(sqlite3_file* file) { return RealMethods(file)->xSectorSize(Real(file)); }

int FaultDeviceCharacteristics(sqlite3_file* file) { return RealMethods(file)->xDeviceCharacteristics(Real(file)); }

int FaultShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** address) {
  // kFaultMethods claims version 3 whatever the real file offers, so the shared-memory and fetch
  // wrappers check the real version before touching a pointer that its table may not have.
  if (RealMethods(file)->iVersion < 2) return SQLITE_IOERR_SHMMAP;
  return RealMethods(file)->xShmMap(Real(file), region, size, extend, address);
}

int FaultShmLock(sqlite3_file* file, int offset, int count, int flags) {
  if (RealMethods(file)->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
  return RealMethods(file)->xShmLock(Real(file), offset, count, flags);
}

void FaultShmBarrier(sqlite3_file* file) {
  if (RealMethods(file)->iVersion >= 2) RealMethods(file)->xShmBarrier(Real(file));
}

int FaultShmUnmap(sqlite3_file* file, int remove) {
  if (RealMethods(file)->iVersion < 2) return SQLITE_OK;
  return RealMethods(file)->xShmUnmap(Real(file), remove);
}

int FaultFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
  *pointer = nullptr;
  // SQLITE_OK with a null pointer makes SQLite fall back to xRead. Pages that are served from a
  // mapping bypass FaultRead and its count.
  if (RealMethods(file)->iVersion < 3) return SQLITE_OK;
  return RealMethods(file)->xFetch(Real(file), offset, amount, pointer);
}

int FaultUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  if (RealMethods(file)->iVersion < 3) return SQLITE_OK;
  return RealMethods(file)->xUnfetch(Real(file), offset, pointer);
}

const sqlite3_io_methods kFaultMethods = {
    3,
    FaultClose,
    FaultRead,
    FaultWrite,
    FaultTruncate,
    FaultSync,
    FaultFileSize,
    FaultLock,
    FaultUnlock,
    FaultCheckReservedLock,
    FaultFileControl,
    FaultSectorSize,
    FaultDeviceCharacteristics,
    FaultShmMap,
    FaultShmLock,
    FaultShmBarrier,
    FaultShmUnmap,
    FaultFetch,
    FaultUnfetch,
};

int FaultOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  FaultFile* fault = reinterpret_cast<FaultFile*>(file);
  // Cleared before the injection, so that SQLite does not call xClose on a file whose open was
  // made to fail.
  fault->base.pMethods = nullptr;
  fault->real = reinterpret_cast<sqlite3_file*>(fault + 1);
  fault->real->pMethods = nullptr;
  // Name and flags are not looked at: databases, journals and write-ahead logs all count as opens.
  const int injected = Inject(VfsCall::kOpen);
  if (injected != SQLITE_OK) return injected;
  const int result = g_real->xOpen(g_real, name, fault->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even after a failed open.
  if (fault->real->pMethods != nullptr) fault->base.pMethods = &kFaultMethods;
  return result;
}

}  // namespace

const char* VfsCallName(VfsCall call) {
  switch (call) {
    case VfsCall::kOpen:
      return "open";
    case VfsCall::kRead:
      return "read";
    case VfsCall::kWrite:
      return "write";
    case VfsCall::kLock:
      return "lock";
    case VfsCall::kSync:
      return "sync";
    case VfsCall::kTruncate:
      return "truncate";
    case VfsCall::kCount:
      break;
  }
  return "?";
}

FaultVfs::FaultVfs() {
  Disarm();
  // A second lookup while g_vfs is the default would find g_vfs itself, and FaultOpen would then
  // call itself without end.
  if (g_real == nullptr) {
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr) return;
    g_vfs = *g_real;
    g_vfs.zName = kVfsName;
    g_vfs.pNext = nullptr;
    // SQLite allocates this many bytes per file: with a 16-byte FaultFile and a real object of 100
    // bytes, 116, the real one starting at byte 16.
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_real->szOsFile;
    g_vfs.xOpen = FaultOpen;
  }
  registered_ = sqlite3_vfs_register(&g_vfs, 1) == SQLITE_OK;
}

FaultVfs::~FaultVfs() {
  Disarm();
  // Without a registration g_real may be null, and there is no default to restore.
  if (!registered_) return;
  sqlite3_vfs_unregister(&g_vfs);
  sqlite3_vfs_register(g_real, 1);
}

void FaultVfs::Arm(VfsCall call, int nth, int result, bool persistent) {
  // Disarmed first and armed last, so a thread entering Inject meanwhile never matches a half-set
  // fault.
  g_state.call = -1;
  g_state.nth = nth;
  g_state.result = result;
  g_state.persistent = persistent;
  g_state.count = 0;
  g_state.triggered = false;
  g_state.call = static_cast<int>(call);
}

// Leaves count and triggered alone, so both can still be read afterwards; the next Arm resets
// them.
void FaultVfs::Disarm() { g_state.call = -1; }

bool FaultVfs::triggered() const { return g_state.triggered.load(); }

int FaultVfs::calls() const { return g_state.count.load(); }
