// Named shared memory (file mappings backed by the paging file). A named object is one POSIX
// shared-memory object whose name is derived from the platform root (win32/platformroot.h), so
// every root is a machine of its own. Objects are private to the current user (mode 0600): no
// other user's process can read or write them, whatever security attributes the caller passes.
//
// Lifetime is that of Windows: the object lives while any process holds a handle or a view of it;
// the last one to let go removes it, so a new creation starts from fresh memory. Objects whose
// holders all ended without closing (crashed, or exited with views mapped) are removed by the
// next creation of any named mapping of the same user, once they are a few seconds old.
//
// Creation is serialised per name. CreateFileMappingA tells its caller whether it made the object:
// GetLastError() is ERROR_SUCCESS for the creator and ERROR_ALREADY_EXISTS for everyone else. A new
// object is zero-filled. Memory that must start with other bytes is made with
// win32::CreateFileMappingOnceA, whose initialiser runs before any other thread or process can
// open the name.
#pragma once
#include <functional>
#include <string>

#include "win32/types.h"

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

constexpr DWORD ERROR_INVALID_ADDRESS = 487;
constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// View offsets must be multiples of this, as on Windows.
constexpr DWORD kAllocationGranularity = 65536;

// hFile must be INVALID_HANDLE_VALUE (file-backed mappings are not offered); lpName may be null
// for memory shared only through the handle.
HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName);
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

namespace win32 {

// Called with the new object's memory (zero-filled, `size` bytes) by the one caller that creates it.
using FileMappingInitializer = std::function<void(BYTE* memory, DWORD size)>;

// CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name) whose creator
// fills the memory with `initialise` while the name is still locked: no other caller, in this
// process or another, gets a handle before the initial bytes are in. GetLastError() afterwards as
// for CreateFileMappingA.
HANDLE CreateFileMappingOnceA(LPCSTR lpName, DWORD dwMaximumSize, const FileMappingInitializer& initialise);

// The POSIX object name that a mapping name has in the current platform root.
std::string SharedMemoryObjectName(const char* mappingName);

}  // namespace win32

// Local memory: only what the platform's own calls hand out (ConvertString...Descriptor) is
// released here. Null on success; any other block is left alone and returned, with
// ERROR_INVALID_HANDLE.
using HLOCAL = HANDLE;
HLOCAL LocalFree(HLOCAL mem);
