// The minidump writer of the debug-help library: its documented types and MiniDumpWriteDump.
// The library is dbghelp.so, loaded at run time by name; only the current process can be
// dumped. Structures keep the documented 4-byte packing, so they are the file's bytes.
#pragma once
#include <windows.h>

#include "win32/errhandlingapi.h"

using ULONG32 = uint32_t;
using ULONG64 = uint64_t;

#pragma pack(push, 4)

using RVA = ULONG32;
using RVA64 = ULONG64;

constexpr ULONG32 MINIDUMP_SIGNATURE = 0x504d444du;  // "MDMP"
constexpr ULONG32 MINIDUMP_VERSION = 42899;

struct MINIDUMP_LOCATION_DESCRIPTOR {
  ULONG32 DataSize;
  RVA Rva;
};

struct MINIDUMP_MEMORY_DESCRIPTOR {
  ULONG64 StartOfMemoryRange;
  MINIDUMP_LOCATION_DESCRIPTOR Memory;
};

struct MINIDUMP_HEADER {
  ULONG32 Signature;
  ULONG32 Version;  // MINIDUMP_VERSION in the low word; the high word is the writer's own
  ULONG32 NumberOfStreams;
  RVA StreamDirectoryRva;
  ULONG32 CheckSum;
  union {
    ULONG32 Reserved;
    ULONG32 TimeDateStamp;
  };
  ULONG64 Flags;
};

struct MINIDUMP_DIRECTORY {
  ULONG32 StreamType;
  MINIDUMP_LOCATION_DESCRIPTOR Location;
};

// Length in bytes, not counting the terminating null that follows the UTF-16 text.
struct MINIDUMP_STRING {
  ULONG32 Length;
  WCHAR Buffer[1];
};

enum MINIDUMP_STREAM_TYPE : ULONG32 {
  UnusedStream = 0,
  ReservedStream0 = 1,
  ReservedStream1 = 2,
  ThreadListStream = 3,
  ModuleListStream = 4,
  MemoryListStream = 5,
  ExceptionStream = 6,
  SystemInfoStream = 7,
  ThreadExListStream = 8,
  Memory64ListStream = 9,
  CommentStreamA = 10,
  CommentStreamW = 11,
  HandleDataStream = 12,
  FunctionTableStream = 13,
  UnloadedModuleListStream = 14,
  MiscInfoStream = 15,
  MemoryInfoListStream = 16,
  ThreadInfoListStream = 17,
  HandleOperationListStream = 18,
  LastReservedStream = 0xffff
};

struct MINIDUMP_THREAD {
  ULONG32 ThreadId;
  ULONG32 SuspendCount;
  ULONG32 PriorityClass;
  ULONG32 Priority;
  ULONG64 Teb;
  MINIDUMP_MEMORY_DESCRIPTOR Stack;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

struct MINIDUMP_THREAD_LIST {
  ULONG32 NumberOfThreads;
  MINIDUMP_THREAD Threads[1];
};

struct MINIDUMP_MODULE {
  ULONG64 BaseOfImage;
  ULONG32 SizeOfImage;
  ULONG32 CheckSum;
  ULONG32 TimeDateStamp;
  RVA ModuleNameRva;
  VS_FIXEDFILEINFO VersionInfo;  // all DWORDs: the same layout under the 4-byte packing
  MINIDUMP_LOCATION_DESCRIPTOR CvRecord;
  MINIDUMP_LOCATION_DESCRIPTOR MiscRecord;
  ULONG64 Reserved0;
  ULONG64 Reserved1;
};

struct MINIDUMP_MODULE_LIST {
  ULONG32 NumberOfModules;
  MINIDUMP_MODULE Modules[1];
};

struct MINIDUMP_MEMORY_LIST {
  ULONG32 NumberOfMemoryRanges;
  MINIDUMP_MEMORY_DESCRIPTOR MemoryRanges[1];
};

struct MINIDUMP_EXCEPTION {
  ULONG32 ExceptionCode;
  ULONG32 ExceptionFlags;
  ULONG64 ExceptionRecord;
  ULONG64 ExceptionAddress;
  ULONG32 NumberParameters;
  ULONG32 __unusedAlignment;
  ULONG64 ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};

struct MINIDUMP_EXCEPTION_STREAM {
  ULONG32 ThreadId;
  ULONG32 __alignment;
  MINIDUMP_EXCEPTION ExceptionRecord;
  MINIDUMP_LOCATION_DESCRIPTOR ThreadContext;
};

union CPU_INFORMATION {
  struct {
    ULONG32 VendorId[3];
    ULONG32 VersionInformation;
    ULONG32 FeatureInformation;
    ULONG32 AMDExtendedCpuFeatures;
  } X86CpuInfo;
  struct {
    ULONG64 ProcessorFeatures[2];
  } OtherCpuInfo;
};

constexpr USHORT PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr USHORT PROCESSOR_ARCHITECTURE_ARM = 5;
constexpr USHORT PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr USHORT PROCESSOR_ARCHITECTURE_ARM64 = 12;
constexpr UCHAR VER_NT_WORKSTATION = 1;
// The platform id that minidump readers know for Linux (the Windows ids are 0..2).
constexpr ULONG32 MINIDUMP_PLATFORM_LINUX = 0x8201;

struct MINIDUMP_SYSTEM_INFO {
  USHORT ProcessorArchitecture;
  USHORT ProcessorLevel;
  USHORT ProcessorRevision;
  UCHAR NumberOfProcessors;
  UCHAR ProductType;
  ULONG32 MajorVersion;
  ULONG32 MinorVersion;
  ULONG32 BuildNumber;
  ULONG32 PlatformId;
  RVA CSDVersionRva;
  USHORT SuiteMask;
  USHORT Reserved2;
  CPU_INFORMATION Cpu;
};

constexpr ULONG32 MINIDUMP_MISC1_PROCESS_ID = 0x1;
constexpr ULONG32 MINIDUMP_MISC1_PROCESS_TIMES = 0x2;

struct MINIDUMP_MISC_INFO {
  ULONG32 SizeOfInfo;
  ULONG32 Flags1;
  ULONG32 ProcessId;
  ULONG32 ProcessCreateTime;
  ULONG32 ProcessUserTime;
  ULONG32 ProcessKernelTime;
};

// The caller's description of the exception to record. ClientPointers FALSE: the pointers are
// in the dumping process; as only the current process is dumped, TRUE reads them the same way.
struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;

struct MINIDUMP_USER_STREAM {
  ULONG32 Type;
  ULONG BufferSize;
  PVOID Buffer;
};
using PMINIDUMP_USER_STREAM = MINIDUMP_USER_STREAM*;

struct MINIDUMP_USER_STREAM_INFORMATION {
  ULONG UserStreamCount;
  PMINIDUMP_USER_STREAM UserStreamArray;
};
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;

// The callback is accepted and never called: every dump here holds the same set of streams.
struct MINIDUMP_CALLBACK_INPUT;
struct MINIDUMP_CALLBACK_OUTPUT;
using MINIDUMP_CALLBACK_ROUTINE = BOOL(CALLBACK*)(PVOID CallbackParam, MINIDUMP_CALLBACK_INPUT* CallbackInput,
                                                  MINIDUMP_CALLBACK_OUTPUT* CallbackOutput);
struct MINIDUMP_CALLBACK_INFORMATION {
  MINIDUMP_CALLBACK_ROUTINE CallbackRoutine;
  PVOID CallbackParam;
};
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

// Only the content that every type holds is written (threads with their stacks, modules,
// system and exception information); the flags are recorded in the header.
enum MINIDUMP_TYPE : ULONG32 {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
  MiniDumpFilterMemory = 0x00000008,
  MiniDumpScanMemory = 0x00000010,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithIndirectlyReferencedMemory = 0x00000040,
  MiniDumpFilterModulePaths = 0x00000080,
  MiniDumpWithProcessThreadData = 0x00000100,
  MiniDumpWithPrivateReadWriteMemory = 0x00000200,
  MiniDumpWithoutOptionalData = 0x00000400,
  MiniDumpWithFullMemoryInfo = 0x00000800,
  MiniDumpWithThreadInfo = 0x00001000,
  MiniDumpWithCodeSegs = 0x00002000,
};

#pragma pack(pop)

static_assert(sizeof(MINIDUMP_HEADER) == 32);
static_assert(sizeof(MINIDUMP_DIRECTORY) == 12);
static_assert(sizeof(MINIDUMP_THREAD) == 48);
static_assert(sizeof(MINIDUMP_MODULE) == 108);
static_assert(sizeof(MINIDUMP_MEMORY_DESCRIPTOR) == 16);
static_assert(sizeof(MINIDUMP_EXCEPTION) == 152);
static_assert(sizeof(MINIDUMP_EXCEPTION_STREAM) == 168);
static_assert(sizeof(MINIDUMP_SYSTEM_INFO) == 56);
static_assert(sizeof(MINIDUMP_MISC_INFO) == 24);

// Writes a minidump of the current process (ProcessId must be its id) into hFile, which must
// be open for writing. Async-signal-safe as far as the file writes are: nothing is taken from
// the heap, so it serves inside a crash handler. Returns FALSE, with GetLastError set, when the
// process is not the current one or the file cannot be written.
extern "C" BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                         PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                         PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                         PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
using MINIDUMPWRITEDUMP = decltype(&MiniDumpWriteDump);
