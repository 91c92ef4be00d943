// The minidump writer. The layout is computed before the first byte is
// written, then the file is written front to back in one pass, so the writer
// needs neither seeks nor a buffer of the whole dump.
#include "sys/minidump.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace vx::sys {
namespace {

// Format constants of the documented minidump layout.
constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformWin32Nt = 2;
constexpr uint32_t kMiscProcessId = 0x1;

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDirectoryEntrySize = 12;
constexpr uint32_t kStreamCount = 6;
constexpr uint32_t kSystemInfoSize = 56;
constexpr uint32_t kMiscInfoSize = 24;
constexpr uint32_t kExceptionStreamSize = 168;
constexpr uint32_t kThreadSize = 48;
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kMemoryDescriptorSize = 16;

constexpr int kMaxThreads = 512;
constexpr int kMaxModules = 512;
constexpr int kMaxRegions = 8192;
constexpr size_t kMaxModuleNameUnits = 1024;
constexpr uint64_t kMaxStackBytes = 256 * 1024;
// The red zone below the stack pointer that leaf functions use.
constexpr uint64_t kRedZone = 128;
constexpr long kSnapshotWaitMs = 500;
constexpr long kFrozenMaxMs = 30000;

struct ThreadSlot {
  pid_t tid;
  std::atomic<int> answered;  // futex word: 0 waiting, 1 registers taken
  CONTEXT context;
  uint64_t stackStart;
  uint64_t stackSize;
  uint32_t stackRva;
  uint32_t contextRva;
};

struct Region {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  uint32_t nameAt;  // into maps; 0 when the mapping has no file name
  uint32_t nameLength;
  bool executable;
};

struct Module {
  uint64_t base;
  uint64_t end;
  uint32_t nameAt;
  uint32_t nameLength;
  uint32_t nameUnits;
  uint32_t nameRva;
};

ThreadSlot threads[kMaxThreads];
int threadCount;
Region regions[kMaxRegions];
int regionCount;
Module modules[kMaxModules];
int moduleCount;
char maps[1 << 20];
size_t mapsLength;
alignas(8) char direntBuffer[16384];
std::atomic<int> released{0};
char outBuffer[16384];

// ---------------------------------------------------------------------------
// System calls the C library wraps with more than the call itself

long Futex(std::atomic<int>* word, int op, int value, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op, value, timeout, nullptr, 0);
}

uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

timespec Milliseconds(long ms) { return timespec{ms / 1000, (ms % 1000) * 1000000}; }

// ---------------------------------------------------------------------------
// The other threads

void OnSnapshotSignal(int, siginfo_t*, void* ucontext) {
  int saved = errno;
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (int i = 0; i < threadCount; ++i) {
    ThreadSlot& slot = threads[i];
    if (slot.tid != self || slot.answered.load() != 0) continue;
    vx::win32::ContextFromSignal(ucontext, slot.context);
    slot.answered.store(1);
    Futex(&slot.answered, FUTEX_WAKE, INT_MAX, nullptr);
    // Stay put while the writer copies this stack, but never for ever.
    uint64_t deadline = NowMs() + kFrozenMaxMs;
    while (released.load() == 0) {
      uint64_t now = NowMs();
      if (now >= deadline) break;
      timespec wait = Milliseconds(static_cast<long>(deadline - now));
      Futex(&released, FUTEX_WAIT, 0, &wait);
    }
    break;
  }
  errno = saved;
}

void ListThreads(pid_t self) {
  threadCount = 0;
  threads[threadCount].tid = self;
  threads[threadCount].answered.store(1);
  ++threadCount;
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (;;) {
    long n = syscall(SYS_getdents64, dir, direntBuffer, sizeof direntBuffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      uint16_t length;
      std::memcpy(&length, direntBuffer + at + 16, sizeof length);
      const char* name = direntBuffer + at + 19;
      pid_t tid = 0;
      bool number = *name != 0;
      for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') number = false;
        tid = tid * 10 + (*p - '0');
      }
      if (number && tid != self && threadCount < kMaxThreads) {
        ThreadSlot& slot = threads[threadCount++];
        slot.tid = tid;
        slot.answered.store(0);
      }
      at += length;
    }
  }
  close(dir);
}

void StopOtherThreads() {
  struct sigaction action {};
  action.sa_sigaction = OnSnapshotSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(ThreadSnapshotSignal(), &action, nullptr);
  released.store(0);
  pid_t pid = getpid();
  for (int i = 1; i < threadCount; ++i)
    if (syscall(SYS_tgkill, pid, threads[i].tid, ThreadSnapshotSignal()) != 0) threads[i].answered.store(-1);
  uint64_t deadline = NowMs() + kSnapshotWaitMs;
  for (int i = 1; i < threadCount; ++i) {
    while (threads[i].answered.load() == 0) {
      uint64_t now = NowMs();
      if (now >= deadline) break;
      timespec wait = Milliseconds(static_cast<long>(deadline - now));
      Futex(&threads[i].answered, FUTEX_WAIT, 0, &wait);
    }
  }
}

void ReleaseOtherThreads() {
  released.store(1);
  Futex(&released, FUTEX_WAKE, INT_MAX, nullptr);
}

// ---------------------------------------------------------------------------
// Memory map and modules

void ReadMaps() {
  mapsLength = 0;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    ssize_t n = read(fd, maps + mapsLength, sizeof maps - 1 - mapsLength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    mapsLength += static_cast<size_t>(n);
    if (mapsLength == sizeof maps - 1) break;
  }
  maps[mapsLength] = 0;
  close(fd);
}

uint64_t Hex(const char*& p) {
  uint64_t value = 0;
  for (;; ++p) {
    char c = *p;
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return value;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
}

void SkipField(const char*& p) {
  while (*p && *p != ' ' && *p != '\n') ++p;
  while (*p == ' ') ++p;
}

// One line: "start-end perms offset dev inode   path".
void ParseMaps() {
  regionCount = 0;
  const char* p = maps;
  while (*p && regionCount < kMaxRegions) {
    Region region{};
    region.start = Hex(p);
    if (*p == '-') ++p;
    region.end = Hex(p);
    while (*p == ' ') ++p;
    region.executable = p[0] && p[1] && p[2] == 'x';
    SkipField(p);  // permissions
    region.offset = Hex(p);
    while (*p == ' ') ++p;
    SkipField(p);  // device
    SkipField(p);  // inode
    const char* name = p;
    while (*p && *p != '\n') ++p;
    if (*name == '/') {
      region.nameAt = static_cast<uint32_t>(name - maps);
      region.nameLength = static_cast<uint32_t>(p - name);
    }
    if (*p == '\n') ++p;
    regions[regionCount++] = region;
  }
}

bool SameName(const Region& region, const Module& module) {
  return region.nameLength == module.nameLength &&
         std::memcmp(maps + region.nameAt, maps + module.nameAt, module.nameLength) == 0;
}

// A module starts at the mapping of a file's first page and runs over the
// following mappings of the same file; files mapped without code (caches,
// locale data) are data, not modules.
void FindModules() {
  moduleCount = 0;
  for (int i = 0; i < regionCount && moduleCount < kMaxModules; ++i) {
    const Region& region = regions[i];
    if (region.nameLength == 0 || region.offset != 0) continue;
    Module& module = modules[moduleCount];
    module.base = region.start;
    module.end = region.end;
    module.nameAt = region.nameAt;
    module.nameLength = region.nameLength;
    bool code = region.executable;
    for (int j = i + 1; j < regionCount; ++j) {
      if (regions[j].nameLength == 0) continue;
      if (!SameName(regions[j], module) || regions[j].offset == 0) break;
      module.end = regions[j].end;
      code = code || regions[j].executable;
    }
    if (code) ++moduleCount;
  }
}

// UTF-16 units of a UTF-8 name (capped), as the writer will store them.
uint32_t WideUnits(const char* text, uint32_t length) {
  uint32_t units = 0;
  for (uint32_t i = 0; i < length && units < kMaxModuleNameUnits;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    units += extra == 3 ? 2 : 1;
    i += 1 + extra;
  }
  return units < kMaxModuleNameUnits ? units : static_cast<uint32_t>(kMaxModuleNameUnits);
}

// The stack of a thread: from just below its stack pointer to the top of
// the mapping that holds it, at most kMaxStackBytes.
void PlaceStack(ThreadSlot& slot) {
  slot.stackStart = slot.stackSize = 0;
  uint64_t sp = slot.context.Rsp;
  for (int i = 0; i < regionCount; ++i) {
    const Region& region = regions[i];
    if (sp < region.start || sp >= region.end) continue;
    uint64_t start = sp - kRedZone >= region.start ? sp - kRedZone : region.start;
    uint64_t size = region.end - start;
    slot.stackStart = start;
    slot.stackSize = size < kMaxStackBytes ? size : kMaxStackBytes;
    return;
  }
}

// ---------------------------------------------------------------------------
// Output

class Out {
 public:
  explicit Out(int fd) : fd_(fd), buffer_(outBuffer) {}
  uint32_t offset() const { return static_cast<uint32_t>(offset_); }
  bool ok() const { return ok_; }

  void Bytes(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (used_ == sizeof outBuffer) Flush();
      size_t n = size < sizeof outBuffer - used_ ? size : sizeof outBuffer - used_;
      std::memcpy(buffer_ + used_, p, n);
      used_ += n;
      p += n;
      size -= n;
      offset_ += n;
    }
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void U64(uint64_t v) { Bytes(&v, 8); }
  void Zeros(size_t n) {
    static const char zeros[256] = {};
    while (n > 0) {
      size_t chunk = n < sizeof zeros ? n : sizeof zeros;
      Bytes(zeros, chunk);
      n -= chunk;
    }
  }
  void PadTo(uint32_t at) {
    if (offset_ < at) Zeros(at - offset_);
  }
  void Location(uint32_t size, uint32_t rva) {
    U32(size);
    U32(rva);
  }

  // Process memory straight from its address: the kernel reports an
  // unreadable page as EFAULT where a plain copy would fault, and the rest
  // of the range is written as zeros. The system call itself, not the C
  // library's write: a checking build intercepts write and would object to
  // stack memory it has marked as off limits.
  void Memory(uint64_t address, uint64_t size) {
    Flush();
    while (size > 0 && ok_) {
      ssize_t n = syscall(SYS_write, fd_, address, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        uint64_t page = 4096 - (address & 4095);
        uint64_t skip = page < size ? page : size;
        Zeros(skip);
        Flush();
        address += skip;
        size -= skip;
        continue;
      }
      address += static_cast<uint64_t>(n);
      size -= static_cast<uint64_t>(n);
      offset_ += static_cast<size_t>(n);
    }
  }

  void Flush() {
    size_t at = 0;
    while (at < used_ && ok_) {
      ssize_t n = write(fd_, buffer_ + at, used_ - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok_ = false;
      else at += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  size_t offset_ = 0;
  size_t used_ = 0;
  bool ok_ = true;
  char* buffer_;
};

uint32_t Align(uint32_t value, uint32_t to) { return (value + to - 1) / to * to; }

struct Layout {
  uint32_t systemInfo, csdString, miscInfo, exception, threadList, contexts, moduleList, moduleNames, memoryList,
      memory, end;
  uint32_t threadListSize, moduleListSize, memoryListSize;
};

int AnsweredThreads() {
  int n = 0;
  for (int i = 0; i < threadCount; ++i) n += threads[i].answered.load() == 1;
  return n;
}

Layout Plan() {
  Layout l{};
  l.systemInfo = kHeaderSize + kStreamCount * kDirectoryEntrySize;
  l.csdString = l.systemInfo + kSystemInfoSize;
  l.miscInfo = Align(l.csdString + 6, 8);
  l.exception = l.miscInfo + kMiscInfoSize;
  l.threadList = l.exception + kExceptionStreamSize;
  int listed = AnsweredThreads();
  l.threadListSize = 4 + static_cast<uint32_t>(listed) * kThreadSize;
  l.contexts = Align(l.threadList + l.threadListSize, 16);
  uint32_t at = l.contexts;
  for (int i = 0; i < threadCount; ++i) {
    if (threads[i].answered.load() != 1) continue;
    threads[i].contextRva = at;
    at += sizeof(CONTEXT);
  }
  l.moduleList = at;
  l.moduleListSize = 4 + static_cast<uint32_t>(moduleCount) * kModuleSize;
  l.moduleNames = Align(l.moduleList + l.moduleListSize, 4);
  at = l.moduleNames;
  for (int i = 0; i < moduleCount; ++i) {
    modules[i].nameUnits = WideUnits(maps + modules[i].nameAt, modules[i].nameLength);
    modules[i].nameRva = at;
    at = Align(at + 4 + (modules[i].nameUnits + 1) * 2, 4);
  }
  l.memoryList = at;
  l.memoryListSize = 4 + static_cast<uint32_t>(listed) * kMemoryDescriptorSize;
  l.memory = Align(l.memoryList + l.memoryListSize, 16);
  at = l.memory;
  for (int i = 0; i < threadCount; ++i) {
    if (threads[i].answered.load() != 1) continue;
    threads[i].stackRva = at;
    at += static_cast<uint32_t>(threads[i].stackSize);
  }
  l.end = at;
  return l;
}

void WriteName(Out& out, const Module& module) {
  out.U32(module.nameUnits * 2);
  const auto* p = reinterpret_cast<const unsigned char*>(maps + module.nameAt);
  const auto* end = p + module.nameLength;
  uint32_t written = 0;
  while (p < end && written < module.nameUnits) {
    uint32_t c = *p++;
    uint32_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 0;
    if (extra) c &= 0x3Fu >> extra;
    for (uint32_t i = 0; i < extra && p < end; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      if (written + 2 > module.nameUnits) break;
      c -= 0x10000;
      out.U16(static_cast<uint16_t>(0xD800 + (c >> 10)));
      out.U16(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
      written += 2;
    } else {
      out.U16(static_cast<uint16_t>(c));
      ++written;
    }
  }
  while (written < module.nameUnits) {
    out.U16(u'?');
    ++written;
  }
  out.U16(0);
}

void WriteSystemInfo(Out& out, const Layout& l) {
  out.U16(kArchitectureAmd64);
  out.U16(6);  // processor level: family
  out.U16(0);  // revision
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  out.U8(static_cast<uint8_t>(cpus > 0 && cpus < 256 ? cpus : 1));
  out.U8(1);  // product type: workstation
  // Windows 7 SP1, the version Wine reports by default.
  out.U32(6);
  out.U32(1);
  out.U32(7601);
  out.U32(kPlatformWin32Nt);
  out.U32(l.csdString);
  out.U16(0);  // suite mask
  out.U16(0);
  out.Zeros(24);  // processor features
  out.U32(0);     // empty service pack text
  out.U16(0);
}

void WriteException(Out& out, DWORD threadId, const EXCEPTION_RECORD& record, uint32_t contextRva) {
  out.U32(threadId);
  out.U32(0);
  out.U32(record.ExceptionCode);
  out.U32(record.ExceptionFlags);
  out.U64(0);  // no chained record
  out.U64(reinterpret_cast<uint64_t>(record.ExceptionAddress));
  uint32_t count = record.NumberParameters <= EXCEPTION_MAXIMUM_PARAMETERS ? record.NumberParameters : 0;
  out.U32(count);
  out.U32(0);
  for (uint32_t i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) out.U64(i < count ? record.ExceptionInformation[i] : 0);
  out.Location(sizeof(CONTEXT), contextRva);
}

}  // namespace

int ThreadSnapshotSignal() { return SIGRTMAX - 3; }

bool WriteMinidump(int fd, DWORD threadId, const EXCEPTION_POINTERS* exception) {
  if (fd < 0 || !exception || !exception->ExceptionRecord || !exception->ContextRecord) return false;
  ListThreads(static_cast<pid_t>(threadId));
  threads[0].context = *exception->ContextRecord;
  StopOtherThreads();
  ReadMaps();
  ParseMaps();
  FindModules();
  for (int i = 0; i < threadCount; ++i)
    if (threads[i].answered.load() == 1) PlaceStack(threads[i]);
  Layout l = Plan();

  Out out(fd);
  out.U32(kSignature);
  out.U32(kVersion);
  out.U32(kStreamCount);
  out.U32(kHeaderSize);
  out.U32(0);  // checksum
  out.U32(static_cast<uint32_t>(time(nullptr)));
  out.U64(0);  // MiniDumpNormal

  struct Entry {
    uint32_t type, size, rva;
  };
  const Entry directory[kStreamCount] = {
      {kSystemInfoStream, kSystemInfoSize, l.systemInfo}, {kMiscInfoStream, kMiscInfoSize, l.miscInfo},
      {kExceptionStream, kExceptionStreamSize, l.exception}, {kThreadListStream, l.threadListSize, l.threadList},
      {kModuleListStream, l.moduleListSize, l.moduleList},   {kMemoryListStream, l.memoryListSize, l.memoryList},
  };
  for (const Entry& entry : directory) {
    out.U32(entry.type);
    out.Location(entry.size, entry.rva);
  }

  WriteSystemInfo(out, l);
  out.PadTo(l.miscInfo);
  out.U32(kMiscInfoSize);
  out.U32(kMiscProcessId);
  out.U32(static_cast<uint32_t>(getpid()));
  out.Zeros(12);

  WriteException(out, threadId, *exception->ExceptionRecord, threads[0].contextRva);

  int listed = AnsweredThreads();
  out.U32(static_cast<uint32_t>(listed));
  for (int i = 0; i < threadCount; ++i) {
    const ThreadSlot& slot = threads[i];
    if (slot.answered.load() != 1) continue;
    out.U32(static_cast<uint32_t>(slot.tid));
    out.U32(0);  // suspend count
    out.U32(0);  // priority class
    out.U32(0);  // priority
    out.U64(0);  // no thread environment block
    out.U64(slot.stackStart);
    out.Location(static_cast<uint32_t>(slot.stackSize), slot.stackRva);
    out.Location(sizeof(CONTEXT), slot.contextRva);
  }
  out.PadTo(l.contexts);
  for (int i = 0; i < threadCount; ++i)
    if (threads[i].answered.load() == 1) out.Bytes(&threads[i].context, sizeof(CONTEXT));

  out.U32(static_cast<uint32_t>(moduleCount));
  for (int i = 0; i < moduleCount; ++i) {
    const Module& module = modules[i];
    out.U64(module.base);
    uint64_t size = module.end - module.base;
    out.U32(size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX);
    out.U32(0);  // checksum
    out.U32(0);  // time stamp
    out.U32(module.nameRva);
    out.Zeros(52);  // no version information
    out.Location(0, 0);
    out.Location(0, 0);
    out.U64(0);
    out.U64(0);
  }
  for (int i = 0; i < moduleCount; ++i) {
    out.PadTo(modules[i].nameRva);
    WriteName(out, modules[i]);
  }
  out.PadTo(l.memoryList);
  out.U32(static_cast<uint32_t>(listed));
  for (int i = 0; i < threadCount; ++i) {
    const ThreadSlot& slot = threads[i];
    if (slot.answered.load() != 1) continue;
    out.U64(slot.stackStart);
    out.Location(static_cast<uint32_t>(slot.stackSize), slot.stackRva);
  }
  out.PadTo(l.memory);
  for (int i = 0; i < threadCount; ++i)
    if (threads[i].answered.load() == 1) out.Memory(threads[i].stackStart, threads[i].stackSize);
  out.Flush();
  ReleaseOtherThreads();
  return out.ok() && out.offset() == l.end;
}

}  // namespace vx::sys
