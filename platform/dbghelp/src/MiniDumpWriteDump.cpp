// MiniDumpWriteDump for the current process, from what Linux shows a process of itself:
// /proc/self/task for the threads, /proc/self/task/<tid>/syscall for where a blocked thread's
// stack pointer is, /proc/self/maps for the stacks' extents and the loaded ELF images.
//
// The writer runs inside crash handlers, possibly on an alternate signal stack and after the
// heap has been damaged, so it only makes system calls and uses the fixed buffers below: no
// heap, no stdio, no locks of its own beyond one flag that keeps two writers apart. Memory is
// copied with process_vm_readv, which fails cleanly on an unmapped page where a plain read
// would fault again.
#include "dbghelp.h"

#include "win32/fileobject.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <asm/prctl.h>
#include <elf.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <cstring>
#include <ctime>
#include <iterator>

namespace {

constexpr size_t kMaxThreads = 512;
constexpr size_t kMaxRegions = 16384;
constexpr size_t kMaxModules = 1024;
constexpr size_t kMaxUserStreams = 16;
constexpr size_t kPathPoolSize = 512 * 1024;
// Bytes of each stack kept, from the stack pointer upward: the frames a debugger walks first.
constexpr uint64_t kMaxStackBytes = 256 * 1024;
// The x86-64 ABI lets a function use 128 bytes below its stack pointer without moving it.
constexpr uint64_t kRedZone = 128;
// How far above an unmapped stack pointer (a stack overflow) the stack may start.
constexpr uint64_t kOverflowSlack = 64 * 1024;
constexpr size_t kOutputBufferSize = 64 * 1024;
// The code-view record that minidump readers know for ELF images: "BpEL", then the build id.
constexpr uint32_t kCvSignatureElf = 0x4270454c;
constexpr DWORD kErrorBusy = 170;        // ERROR_BUSY
constexpr DWORD kErrorWriteFault = 29;   // ERROR_WRITE_FAULT

struct Region {
  uint64_t start, end, offset;
  bool readable;
  uint32_t path;  // offset into the path pool; 0 = no path
};

struct ThreadInfo {
  uint32_t tid;
  bool hasContext;
  CONTEXT* context;  // into g_contexts
  uint64_t stackStart, stackSize;
  uint64_t teb;
};

constexpr size_t kMaxBuildIdBytes = 64;

struct ModuleInfo {
  uint64_t base, end;
  uint32_t path;
  uint32_t buildIdSize;
  unsigned char buildId[kMaxBuildIdBytes];
};

// Fixed storage: a crash handler cannot count on the heap.
std::atomic_flag g_busy = ATOMIC_FLAG_INIT;
Region g_regions[kMaxRegions];
size_t g_regionCount;
char g_pathPool[kPathPoolSize];
size_t g_pathPoolUsed;
ThreadInfo g_threads[kMaxThreads];
size_t g_threadCount;
CONTEXT g_contexts[kMaxThreads];
ModuleInfo g_modules[kMaxModules];
size_t g_moduleCount;
MINIDUMP_DIRECTORY g_directory[8 + kMaxUserStreams];
MINIDUMP_THREAD g_threadRecords[kMaxThreads];
MINIDUMP_MEMORY_DESCRIPTOR g_memoryRecords[kMaxThreads];
MINIDUMP_MODULE g_moduleRecords[kMaxModules];
char g_readBuffer[16 * 1024];
char g_lineBuffer[8 * 1024];
WCHAR g_wideBuffer[sizeof g_lineBuffer];
alignas(16) unsigned char g_copyBuffer[kOutputBufferSize];
alignas(16) unsigned char g_outputBuffer[kOutputBufferSize];

// ---- Output: buffered appends through the platform's file handle ------------------------

struct Output {
  int fd;
  uint64_t flushed = 0;  // file offset of g_outputBuffer[0]
  size_t used = 0;
  bool ok = true;

  uint64_t Position() const { return flushed + used; }

  bool WriteAt(uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (ok && size > 0) {
      const ssize_t written = pwrite(fd, bytes, size, static_cast<off_t>(offset));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ok = false;
        break;
      }
      bytes += written;
      offset += static_cast<uint64_t>(written);
      size -= static_cast<size_t>(written);
    }
    return ok;
  }

  void Flush() {
    if (used > 0) WriteAt(flushed, g_outputBuffer, used);
    flushed += used;
    used = 0;
  }

  void Append(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      if (used == kOutputBufferSize) Flush();
      const size_t room = kOutputBufferSize - used;
      const size_t n = size < room ? size : room;
      std::memcpy(g_outputBuffer + used, bytes, n);
      used += n;
      bytes += n;
      size -= n;
    }
  }

  void Zeros(size_t size) {
    static const unsigned char kZeros[256] = {};
    while (size > 0) {
      const size_t n = size < sizeof kZeros ? size : sizeof kZeros;
      Append(kZeros, n);
      size -= n;
    }
  }

  void Align(size_t alignment) {
    const size_t rest = static_cast<size_t>(Position() % alignment);
    if (rest != 0) Zeros(alignment - rest);
  }

  RVA Rva() const { return static_cast<RVA>(Position()); }
};

// ---- Small helpers that stay clear of the C library's locale and heap --------------------

bool ReadProcessMemory(uint64_t address, void* into, size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size};
  const long n = syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1L, &remote, 1L, 0L);
  return n == static_cast<long>(size);
}

// Copies process memory into the dump; pages that cannot be read are written as zeros.
void AppendProcessMemory(Output& out, uint64_t address, uint64_t size) {
  while (size > 0) {
    const size_t n = size < kOutputBufferSize ? static_cast<size_t>(size) : kOutputBufferSize;
    if (ReadProcessMemory(address, g_copyBuffer, n)) {
      out.Append(g_copyBuffer, n);
    } else {
      // Page by page, so one unreadable page does not blank its neighbours.
      const uint64_t page = 4096;
      uint64_t done = 0;
      while (done < n) {
        const uint64_t next = ((address + done) / page + 1) * page;
        const size_t piece = static_cast<size_t>((next - (address + done)) < (n - done) ? next - (address + done) : n - done);
        if (ReadProcessMemory(address + done, g_copyBuffer, piece))
          out.Append(g_copyBuffer, piece);
        else
          out.Zeros(piece);
        done += piece;
      }
    }
    address += n;
    size -= n;
  }
}

char* AppendDecimal(char* at, uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

char* AppendText(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

bool ParseHex(const char*& p, uint64_t& value) {
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  const char* begin = p;
  value = 0;
  for (;; ++p) {
    const char c = *p;
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  return p != begin;
}

uint64_t ParseDecimal(const char*& p) {
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return value;
}

void SkipSpaces(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
}

// Reads a small text file whole into g_readBuffer (terminated); returns its length or -1.
long ReadSmallFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd, g_readBuffer + used, sizeof g_readBuffer - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof g_readBuffer - 1) break;
  }
  close(fd);
  g_readBuffer[used] = '\0';
  return static_cast<long>(used);
}

// Calls onLine for every line of a file of any length, through the fixed buffers.
template <class OnLine>
bool ForEachLine(const char* path, OnLine onLine) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t lineUsed = 0;
  for (;;) {
    const ssize_t n = read(fd, g_readBuffer, sizeof g_readBuffer);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = g_readBuffer[i];
      if (c == '\n') {
        g_lineBuffer[lineUsed] = '\0';
        onLine(g_lineBuffer);
        lineUsed = 0;
      } else if (lineUsed < sizeof g_lineBuffer - 1) {
        g_lineBuffer[lineUsed++] = c;
      }
    }
  }
  if (lineUsed > 0) {
    g_lineBuffer[lineUsed] = '\0';
    onLine(g_lineBuffer);
  }
  close(fd);
  return true;
}

uint32_t StorePath(const char* path) {
  const size_t length = std::strlen(path);
  if (g_pathPoolUsed == 0) g_pathPoolUsed = 1;  // offset 0 means "no path"
  if (g_pathPoolUsed + length + 1 > kPathPoolSize) return 0;
  const uint32_t at = static_cast<uint32_t>(g_pathPoolUsed);
  std::memcpy(g_pathPool + at, path, length + 1);
  g_pathPoolUsed += length + 1;
  return at;
}

// ---- What the process looks like ---------------------------------------------------------

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void ParseMapsLine(const char* line) {
  if (g_regionCount == kMaxRegions) return;
  const char* p = line;
  Region region{};
  if (!ParseHex(p, region.start) || *p++ != '-' || !ParseHex(p, region.end)) return;
  SkipSpaces(p);
  region.readable = p[0] == 'r';
  while (*p != '\0' && *p != ' ') ++p;
  SkipSpaces(p);
  ParseHex(p, region.offset);
  SkipSpaces(p);
  while (*p != '\0' && *p != ' ') ++p;  // device
  SkipSpaces(p);
  while (*p >= '0' && *p <= '9') ++p;  // inode
  SkipSpaces(p);
  region.path = *p == '/' ? StorePath(p) : 0;
  g_regions[g_regionCount++] = region;
}

void ReadRegions() {
  g_regionCount = 0;
  g_pathPoolUsed = 0;
  ForEachLine("/proc/self/maps", ParseMapsLine);
}

const Region* RegionContaining(uint64_t address) {
  for (size_t i = 0; i < g_regionCount; ++i)
    if (address >= g_regions[i].start && address < g_regions[i].end) return &g_regions[i];
  return nullptr;
}

// The part of a thread's stack worth keeping: from just below the stack pointer up to the end
// of its mapping, at most kMaxStackBytes. A stack pointer in the guard area (an overflow) starts
// at the stack mapping above it.
void StackRange(uint64_t sp, uint64_t& start, uint64_t& size) {
  start = size = 0;
  uint64_t from = sp > kRedZone ? sp - kRedZone : 0;
  const Region* region = RegionContaining(sp);
  if (region == nullptr || !region->readable) {
    region = nullptr;
    for (size_t i = 0; i < g_regionCount; ++i) {
      const Region& r = g_regions[i];
      if (r.readable && r.start > sp && r.start - sp <= kOverflowSlack) {
        region = &r;
        break;
      }
    }
    if (region == nullptr) return;
    from = region->start;
  }
  if (from < region->start) from = region->start;
  uint64_t to = region->end;
  if (to - from > kMaxStackBytes) to = from + kMaxStackBytes;
  start = from;
  size = to - from;
}

// A thread blocked in the kernel reports "nr a1 .. a6 sp pc" (or "-1 sp pc" outside a system
// call); a running one reports "running" and gives nothing.
bool BlockedThreadRegisters(uint32_t tid, uint64_t& sp, uint64_t& pc) {
  char path[64];
  char* at = AppendText(path, "/proc/self/task/");
  at = AppendDecimal(at, tid);
  at = AppendText(at, "/syscall");
  *at = '\0';
  if (ReadSmallFile(path) <= 0) return false;
  uint64_t tokens[9];
  int count = 0;
  const char* p = g_readBuffer;
  while (count < 9) {
    SkipSpaces(p);
    if (*p == '-') {
      ++p;
      ParseDecimal(p);
      tokens[count++] = 0;
    } else if (*p >= '0' && *p <= '9') {
      if (p[0] == '0' && p[1] == 'x') {
        uint64_t v;
        ParseHex(p, v);
        tokens[count++] = v;
      } else {
        tokens[count++] = ParseDecimal(p);
      }
    } else {
      break;
    }
  }
  if (count == 9) {
    sp = tokens[7];
    pc = tokens[8];
    return true;
  }
  if (count == 3) {
    sp = tokens[1];
    pc = tokens[2];
    return true;
  }
  return false;
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

void ReadThreadIds() {
  g_threadCount = 0;
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, g_readBuffer, sizeof g_readBuffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(g_readBuffer + at);
      const char* name = entry->d_name;
      if (name[0] >= '0' && name[0] <= '9' && g_threadCount < kMaxThreads) {
        ThreadInfo& t = g_threads[g_threadCount++];
        t = ThreadInfo{};
        t.tid = static_cast<uint32_t>(ParseDecimal(name));
      }
      at += entry->d_reclen;
    }
  }
  close(fd);
}

uint64_t CurrentThreadTeb() {
#if defined(__x86_64__)
  unsigned long fsBase = 0;
  syscall(SYS_arch_prctl, ARCH_GET_FS, &fsBase);
  return fsBase;
#else
  return 0;
#endif
}

// The context of each thread: the exception's for the failing thread, the registers of this
// call for the calling thread, the stack and instruction pointers for blocked threads.
void DescribeThreads(DWORD exceptionThread, const CONTEXT* exceptionContext, const CONTEXT& callerContext) {
  const uint32_t self = static_cast<uint32_t>(GetCurrentThreadId());
  for (size_t i = 0; i < g_threadCount; ++i) {
    ThreadInfo& t = g_threads[i];
    CONTEXT& context = g_contexts[i];
    std::memset(&context, 0, sizeof context);
    t.context = &context;
    if (exceptionContext != nullptr && t.tid == exceptionThread) {
      std::memcpy(&context, exceptionContext, sizeof context);
      t.hasContext = true;
    } else if (t.tid == self) {
      std::memcpy(&context, &callerContext, sizeof context);
      t.hasContext = true;
    } else {
      uint64_t sp = 0, pc = 0;
      if (BlockedThreadRegisters(t.tid, sp, pc)) {
        context.ContextFlags = CONTEXT_CONTROL;
        context.Rsp = sp;
        context.Rip = pc;
        t.hasContext = true;
      }
    }
    if (t.tid == self) t.teb = CurrentThreadTeb();
    if (t.hasContext && context.Rsp != 0) StackRange(context.Rsp, t.stackStart, t.stackSize);
  }
}

bool IsElfImage(uint64_t address) {
  unsigned char magic[4];
  return ReadProcessMemory(address, magic, sizeof magic) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

// The GNU build id of an ELF image mapped at base, read from its program headers in memory:
// the identity a symbol server knows the file by.
uint32_t ReadBuildId(uint64_t base, unsigned char* into) {
  Elf64_Ehdr header;
  if (!ReadProcessMemory(base, &header, sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 64)
    return 0;
  Elf64_Phdr phdrs[64];
  if (!ReadProcessMemory(base + header.e_phoff, phdrs, header.e_phnum * sizeof(Elf64_Phdr))) return 0;
  // Addresses in the headers are relative to the first loaded segment, which sits at base.
  uint64_t firstLoad = UINT64_MAX;
  for (int i = 0; i < header.e_phnum; ++i)
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr < firstLoad) firstLoad = phdrs[i].p_vaddr & ~uint64_t{0xfff};
  if (firstLoad == UINT64_MAX) return 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE || phdrs[i].p_memsz > sizeof g_copyBuffer) continue;
    const size_t size = static_cast<size_t>(phdrs[i].p_memsz);
    if (!ReadProcessMemory(base + phdrs[i].p_vaddr - firstLoad, g_copyBuffer, size)) continue;
    for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
      Elf64_Nhdr note;
      std::memcpy(&note, g_copyBuffer + at, sizeof note);
      const size_t name = at + sizeof note;
      const size_t desc = name + ((note.n_namesz + 3) & ~3u);
      const size_t next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > size) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(g_copyBuffer + name, "GNU", 4) == 0 &&
          note.n_descsz <= kMaxBuildIdBytes) {
        std::memcpy(into, g_copyBuffer + desc, note.n_descsz);
        return note.n_descsz;
      }
      at = next;
    }
  }
  return 0;
}

// Every ELF file mapped from its start is a module; its image runs to the end of the last
// mapping of the same file before the next fresh mapping of it.
void CollectModules() {
  g_moduleCount = 0;
  for (size_t i = 0; i < g_regionCount && g_moduleCount < kMaxModules; ++i) {
    const Region& r = g_regions[i];
    if (r.path == 0 || r.offset != 0 || !r.readable || !IsElfImage(r.start)) continue;
    ModuleInfo& module = g_modules[g_moduleCount];
    module.base = r.start;
    module.end = r.end;
    module.path = r.path;
    module.buildIdSize = ReadBuildId(r.start, module.buildId);
    for (size_t j = i + 1; j < g_regionCount; ++j) {
      const Region& next = g_regions[j];
      if (next.path == 0 || std::strcmp(g_pathPool + next.path, g_pathPool + r.path) != 0) continue;
      if (next.offset == 0) break;
      if (next.end > module.end) module.end = next.end;
    }
    ++g_moduleCount;
  }
}

// ---- Stream writers ----------------------------------------------------------------------

// Converts a UTF-8 text into g_wideBuffer and returns its UTF-16 units, the way the platform
// converts (each ill-formed byte becomes U+FFFD), so a name's length and its units always
// agree. The converter only computes: no heap, no locks. Texts are at most a line long, and a
// line never has more units than bytes, so the buffer always holds them.
size_t ToWide(const char* text) {
  const size_t bytes = std::strlen(text);
  if (bytes == 0 || bytes > std::size(g_wideBuffer)) return 0;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), g_wideBuffer,
                                        static_cast<int>(std::size(g_wideBuffer)));
  return units > 0 ? static_cast<size_t>(units) : 0;
}

RVA AppendMinidumpString(Output& out, const char* text) {
  out.Align(4);
  const RVA rva = out.Rva();
  const size_t units = ToWide(text);
  const ULONG32 length = static_cast<ULONG32>(units * sizeof(WCHAR));
  out.Append(&length, sizeof length);
  out.Append(g_wideBuffer, length);
  const WCHAR terminator = 0;
  out.Append(&terminator, sizeof terminator);
  return rva;
}

MINIDUMP_LOCATION_DESCRIPTOR WriteSystemInfo(Output& out) {
  MINIDUMP_SYSTEM_INFO info{};
#if defined(__x86_64__)
  info.ProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    info.Cpu.X86CpuInfo.VendorId[0] = ebx;
    info.Cpu.X86CpuInfo.VendorId[1] = edx;
    info.Cpu.X86CpuInfo.VendorId[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    info.Cpu.X86CpuInfo.VersionInformation = eax;
    info.Cpu.X86CpuInfo.FeatureInformation = edx;
    unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
    info.ProcessorLevel = static_cast<USHORT>(family);
    info.ProcessorRevision = static_cast<USHORT>((model << 8) | (eax & 0xF));
  }
  if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) info.Cpu.X86CpuInfo.AMDExtendedCpuFeatures = edx;
#elif defined(__aarch64__)
  info.ProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#endif
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    info.NumberOfProcessors = static_cast<UCHAR>(n > 255 ? 255 : n);
  }
  info.ProductType = VER_NT_WORKSTATION;
  info.PlatformId = MINIDUMP_PLATFORM_LINUX;

  // The kernel release "6.1.0-18-amd64" gives major, minor and build; the whole uname text
  // goes where Windows names its service pack.
  struct utsname names {};
  char description[sizeof names.sysname + sizeof names.release + sizeof names.version + sizeof names.machine + 4] = {};
  if (uname(&names) == 0) {
    const char* p = names.release;
    info.MajorVersion = static_cast<ULONG32>(ParseDecimal(p));
    if (*p == '.') ++p;
    info.MinorVersion = static_cast<ULONG32>(ParseDecimal(p));
    if (*p == '.') ++p;
    info.BuildNumber = static_cast<ULONG32>(ParseDecimal(p));
    char* at = AppendText(description, names.sysname);
    *at++ = ' ';
    at = AppendText(at, names.release);
    *at++ = ' ';
    at = AppendText(at, names.version);
    *at++ = ' ';
    at = AppendText(at, names.machine);
    *at = '\0';
  }
  out.Align(8);
  const RVA rva = out.Rva();
  info.CSDVersionRva = static_cast<RVA>(rva + sizeof info);  // the string follows the record
  out.Append(&info, sizeof info);
  AppendMinidumpString(out, description);
  return {static_cast<ULONG32>(sizeof info), rva};
}

MINIDUMP_LOCATION_DESCRIPTOR WriteMiscInfo(Output& out) {
  MINIDUMP_MISC_INFO info{};
  info.SizeOfInfo = sizeof info;
  info.Flags1 = MINIDUMP_MISC1_PROCESS_ID;
  info.ProcessId = static_cast<ULONG32>(getpid());
  out.Align(8);
  const RVA rva = out.Rva();
  out.Append(&info, sizeof info);
  return {static_cast<ULONG32>(sizeof info), rva};
}

// Thread list, then every thread's context, then every stack. The records are filled first,
// since each points forward to its context and stack.
MINIDUMP_LOCATION_DESCRIPTOR WriteThreadList(Output& out, RVA* contextRvas) {
  out.Align(16);
  const RVA listRva = out.Rva();
  const ULONG32 count = static_cast<ULONG32>(g_threadCount);
  const size_t listSize = sizeof(ULONG32) + count * sizeof(MINIDUMP_THREAD);
  uint64_t at = listRva + listSize;
  at = (at + 15) & ~uint64_t{15};
  const uint64_t contextsAt = at;
  at += count * sizeof(CONTEXT);
  for (size_t i = 0; i < g_threadCount; ++i) {
    const ThreadInfo& t = g_threads[i];
    MINIDUMP_THREAD& record = g_threadRecords[i];
    record = MINIDUMP_THREAD{};
    record.ThreadId = t.tid;
    record.PriorityClass = 0x20;  // NORMAL_PRIORITY_CLASS
    record.Teb = t.teb;
    contextRvas[i] = static_cast<RVA>(contextsAt + i * sizeof(CONTEXT));
    record.ThreadContext = {static_cast<ULONG32>(sizeof(CONTEXT)), contextRvas[i]};
    record.Stack.StartOfMemoryRange = t.stackStart;
    record.Stack.Memory = {static_cast<ULONG32>(t.stackSize), t.stackSize != 0 ? static_cast<RVA>(at) : 0};
    at += t.stackSize;
    g_memoryRecords[i] = record.Stack;
  }
  out.Append(&count, sizeof count);
  out.Append(g_threadRecords, count * sizeof(MINIDUMP_THREAD));
  out.Align(16);
  for (size_t i = 0; i < g_threadCount; ++i) out.Append(g_threads[i].context, sizeof(CONTEXT));
  for (size_t i = 0; i < g_threadCount; ++i)
    if (g_threads[i].stackSize != 0) AppendProcessMemory(out, g_threads[i].stackStart, g_threads[i].stackSize);
  return {static_cast<ULONG32>(listSize), listRva};
}

MINIDUMP_LOCATION_DESCRIPTOR WriteMemoryList(Output& out) {
  out.Align(4);
  const RVA rva = out.Rva();
  ULONG32 count = 0;
  for (size_t i = 0; i < g_threadCount; ++i) count += g_memoryRecords[i].Memory.DataSize != 0;
  out.Append(&count, sizeof count);
  for (size_t i = 0; i < g_threadCount; ++i)
    if (g_memoryRecords[i].Memory.DataSize != 0) out.Append(&g_memoryRecords[i], sizeof g_memoryRecords[i]);
  return {static_cast<ULONG32>(sizeof count + count * sizeof(MINIDUMP_MEMORY_DESCRIPTOR)), rva};
}

MINIDUMP_LOCATION_DESCRIPTOR WriteModuleList(Output& out) {
  out.Align(8);
  const RVA listRva = out.Rva();
  const ULONG32 count = static_cast<ULONG32>(g_moduleCount);
  const size_t listSize = sizeof(ULONG32) + count * sizeof(MINIDUMP_MODULE);
  // The names follow the list: their places are known once each length is.
  uint64_t at = listRva + listSize;
  for (size_t i = 0; i < g_moduleCount; ++i) {
    const ModuleInfo& m = g_modules[i];
    MINIDUMP_MODULE& record = g_moduleRecords[i];
    record = MINIDUMP_MODULE{};
    record.BaseOfImage = m.base;
    const uint64_t size = m.end - m.base;
    record.SizeOfImage = static_cast<ULONG32>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
    at = (at + 3) & ~uint64_t{3};
    record.ModuleNameRva = static_cast<RVA>(at);
    at += sizeof(ULONG32) + (ToWide(g_pathPool + m.path) + 1) * sizeof(WCHAR);
    if (m.buildIdSize != 0) {
      at = (at + 3) & ~uint64_t{3};
      record.CvRecord = {static_cast<ULONG32>(sizeof kCvSignatureElf + m.buildIdSize), static_cast<RVA>(at)};
      at += record.CvRecord.DataSize;
    }
  }
  out.Append(&count, sizeof count);
  out.Append(g_moduleRecords, count * sizeof(MINIDUMP_MODULE));
  for (size_t i = 0; i < g_moduleCount; ++i) {
    AppendMinidumpString(out, g_pathPool + g_modules[i].path);
    if (g_modules[i].buildIdSize != 0) {
      out.Align(4);
      out.Append(&kCvSignatureElf, sizeof kCvSignatureElf);
      out.Append(g_modules[i].buildId, g_modules[i].buildIdSize);
    }
  }
  return {static_cast<ULONG32>(listSize), listRva};
}

MINIDUMP_LOCATION_DESCRIPTOR WriteException(Output& out, const MINIDUMP_EXCEPTION_INFORMATION& param,
                                            RVA contextRva) {
  MINIDUMP_EXCEPTION_STREAM stream{};
  stream.ThreadId = param.ThreadId;
  const EXCEPTION_RECORD* record = param.ExceptionPointers->ExceptionRecord;
  if (record != nullptr) {
    stream.ExceptionRecord.ExceptionCode = record->ExceptionCode;
    stream.ExceptionRecord.ExceptionFlags = record->ExceptionFlags;
    stream.ExceptionRecord.ExceptionRecord = reinterpret_cast<uintptr_t>(record->ExceptionRecord);
    stream.ExceptionRecord.ExceptionAddress = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    const DWORD n = record->NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? record->NumberParameters
                                                                             : EXCEPTION_MAXIMUM_PARAMETERS;
    stream.ExceptionRecord.NumberParameters = n;
    for (DWORD i = 0; i < n; ++i) stream.ExceptionRecord.ExceptionInformation[i] = record->ExceptionInformation[i];
  }
  out.Align(8);
  RVA rva = out.Rva();
  if (contextRva == 0 && param.ExceptionPointers->ContextRecord != nullptr) {
    // The failing thread was not in the thread list (it ended meanwhile): keep its context here.
    out.Align(16);
    contextRva = out.Rva();
    out.Append(param.ExceptionPointers->ContextRecord, sizeof(CONTEXT));
    out.Align(8);
    rva = out.Rva();
  }
  stream.ThreadContext = {contextRva != 0 ? static_cast<ULONG32>(sizeof(CONTEXT)) : 0u, contextRva};
  out.Append(&stream, sizeof stream);
  return {static_cast<ULONG32>(sizeof stream), rva};
}

BOOL WriteDump(int fd, MINIDUMP_TYPE type, const MINIDUMP_EXCEPTION_INFORMATION* exception,
               const MINIDUMP_USER_STREAM_INFORMATION* userStreams, const CONTEXT& callerContext) {
  Output out{fd};
  const bool hasException = exception != nullptr && exception->ExceptionPointers != nullptr;
  const ULONG userCount = userStreams != nullptr && userStreams->UserStreamArray != nullptr
                              ? (userStreams->UserStreamCount < kMaxUserStreams ? userStreams->UserStreamCount
                                                                                 : static_cast<ULONG>(kMaxUserStreams))
                              : 0;
  const ULONG32 streamCount = 5 + (hasException ? 1 : 0) + userCount;

  ReadRegions();
  ReadThreadIds();
  DescribeThreads(hasException ? exception->ThreadId : 0, hasException ? exception->ExceptionPointers->ContextRecord
                                                                       : nullptr,
                  callerContext);
  CollectModules();

  // Header and directory come first in the file and are written last, once filled.
  out.Zeros(sizeof(MINIDUMP_HEADER) + streamCount * sizeof(MINIDUMP_DIRECTORY));
  size_t d = 0;
  static RVA contextRvas[kMaxThreads];
  g_directory[d++] = {ThreadListStream, WriteThreadList(out, contextRvas)};
  g_directory[d++] = {MemoryListStream, WriteMemoryList(out)};
  g_directory[d++] = {ModuleListStream, WriteModuleList(out)};
  if (hasException) {
    RVA contextRva = 0;
    for (size_t i = 0; i < g_threadCount; ++i)
      if (g_threads[i].tid == exception->ThreadId) contextRva = contextRvas[i];
    g_directory[d++] = {ExceptionStream, WriteException(out, *exception, contextRva)};
  }
  g_directory[d++] = {SystemInfoStream, WriteSystemInfo(out)};
  g_directory[d++] = {MiscInfoStream, WriteMiscInfo(out)};
  for (ULONG i = 0; i < userCount; ++i) {
    const MINIDUMP_USER_STREAM& user = userStreams->UserStreamArray[i];
    out.Align(8);
    const RVA rva = out.Rva();
    if (user.Buffer != nullptr) out.Append(user.Buffer, user.BufferSize);
    g_directory[d++] = {user.Type, {user.Buffer != nullptr ? user.BufferSize : 0u, rva}};
  }
  out.Flush();

  MINIDUMP_HEADER header{};
  header.Signature = MINIDUMP_SIGNATURE;
  header.Version = MINIDUMP_VERSION;
  header.NumberOfStreams = streamCount;
  header.StreamDirectoryRva = sizeof(MINIDUMP_HEADER);
  header.TimeDateStamp = static_cast<ULONG32>(time(nullptr));
  header.Flags = type;
  out.WriteAt(sizeof header, g_directory, d * sizeof(MINIDUMP_DIRECTORY));
  out.WriteAt(0, &header, sizeof header);
  return out.ok ? TRUE : FALSE;
}

}  // namespace

extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                         PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                         PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                         PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
  (void)hProcess;  // the process is named by its id; only this one can be read
  (void)CallbackParam;
  CONTEXT callerContext;
  std::memset(&callerContext, 0, sizeof callerContext);
  RtlCaptureContext(&callerContext);
  if (ProcessId != GetCurrentProcessId()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // One look-up of the handle, then plain system calls on its descriptor.
  const std::shared_ptr<win32::FileObject> file = win32::LookupHandleAs<win32::FileObject>(hFile);
  if (file == nullptr || !file->CanWrite()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // One dump at a time: the writer's storage is shared.
  if (g_busy.test_and_set(std::memory_order_acquire)) {
    SetLastError(kErrorBusy);
    return FALSE;
  }
  const BOOL ok = WriteDump(file->Fd(), DumpType, ExceptionParam, UserStreamParam, callerContext);
  g_busy.clear(std::memory_order_release);
  if (!ok) SetLastError(kErrorWriteFault);
  return ok;

}
