// Named shared memory on POSIX shared-memory objects.
//
// Every process that holds the object (through a handle or a view) keeps one open description of
// it with a shared flock. Creation, opening and the last release run under an exclusive flock of
// a per-name lock file in <platform root>/shm, so that:
//  - a creator sizes and initialises the object before anyone else can open it;
//  - an object whose holders have all gone (closed, or died) is recognised because an exclusive
//    flock on it succeeds, and is removed or made anew instead of being handed out stale.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win32/debugapi.h"
#include "win32/fileapi.h"
#include "win32/handles.h"
#include "win32/memoryapi.h"
#include "win32/platformroot.h"

namespace {

void trace(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }

// As for files, except that ENOSPC from shared memory means memory, not disk, ran out.
DWORD errorFromErrno(int e) { return e == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : win32::FileErrorFromErrno(e); }

uint64_t fnv1a64(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The part of the POSIX name that stands for the mapping name: Windows' session prefixes go (one
// session here), bytes other than letters, digits, '.', '_' and '-' are escaped, and a long name
// is shortened to a hash so the whole stays within NAME_MAX.
std::string escapedName(std::string_view name) {
  for (std::string_view prefix : {"Global\\", "Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  if (out.size() > 160) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a64(name)));
    out = out.substr(0, 100) + "~" + buf;
  }
  return out;
}

// Exclusive flock of the lock file of one name, for the duration of a create, open or release.
class NameLock {
 public:
  explicit NameLock(const std::string& escaped) {
    std::string dir;
    DWORD error = ERROR_SUCCESS;
    if (!win32::PlatformStateDir("shm", dir, &error)) {
      m_error = error;
      return;
    }
    m_fd = ::open((dir + "/" + escaped + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(m_fd);
      m_fd = -1;
    }
    if (m_fd < 0) {
      m_error = errorFromErrno(errno);
      trace("shared memory: cannot lock " + dir + "/" + escaped + ".lock: " + std::strerror(errno));
    }
  }
  ~NameLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  DWORD error() const { return m_error; }

 private:
  int m_fd = -1;
  DWORD m_error = ERROR_SUCCESS;
};

// This process's hold on one object: an open description with a shared flock. Released when the
// last handle and view that use it are gone.
class SharedObject {
 public:
  SharedObject(int fd, std::string posixName, std::string escaped, DWORD size)
      : m_fd(fd), m_posixName(std::move(posixName)), m_escaped(std::move(escaped)), m_size(size) {}
  ~SharedObject() {
    if (m_posixName.empty()) {
      ::close(m_fd);
      return;
    }
    NameLock lock(m_escaped);
    ::close(m_fd);
    if (!lock.ok()) return;
    // The last holder anywhere removes the name, so the next creator starts afresh.
    const int probe = ::shm_open(m_posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (probe < 0) return;
    if (::flock(probe, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(m_posixName.c_str());
    ::close(probe);
  }
  int fd() const { return m_fd; }
  DWORD size() const { return m_size; }

 private:
  int m_fd;
  std::string m_posixName;  // empty for an unnamed mapping
  std::string m_escaped;
  DWORD m_size;
};

class FileMapping final : public win32::KernelObject {
 public:
  FileMapping(std::shared_ptr<SharedObject> object, bool writable) : m_object(std::move(object)), m_writable(writable) {}
  const std::shared_ptr<SharedObject>& object() const { return m_object; }
  bool writable() const { return m_writable; }

 private:
  std::shared_ptr<SharedObject> m_object;
  bool m_writable;
};

struct View {
  size_t length;
  std::shared_ptr<SharedObject> object;  // a view keeps the object alive after CloseHandle
};
struct ViewTable {
  std::mutex mutex;
  std::map<const void*, View> views;
};
ViewTable& views() {
  static auto* t = new ViewTable;  // never destroyed: views may be unmapped during process exit
  return *t;
}

bool isOurs(int fd, DWORD* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *size = static_cast<DWORD>(st.st_size);
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

HANDLE fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// Creates (or, with create false, only opens) a named object under its name lock.
// Whether the name still refers to the object open at fd: a sweep in another process may have
// removed a holderless object between our open and our lock.
bool nameStillNames(const std::string& posixName, int fd) {
  struct stat mine {}, named {};
  const int probe = ::shm_open(posixName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool same = ::fstat(fd, &mine) == 0 && ::fstat(probe, &named) == 0 && mine.st_ino == named.st_ino &&
                    mine.st_dev == named.st_dev;
  ::close(probe);
  return same;
}

// Objects whose holders all ended without closing would stay in /dev/shm for good, one set per
// platform root. Each creation removes such leftovers of the current user; only objects older
// than a few seconds are taken, so one that a creator has just made and not yet locked is safe.
void sweepOrphans() {
  constexpr time_t kOrphanAgeSeconds = 10;
  DIR* dir = ::opendir("/dev/shm");
  if (dir == nullptr) return;
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "lumetra.", 8) != 0) continue;
    const std::string posixName = std::string("/") + entry->d_name;
    const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && now - st.st_ctime > kOrphanAgeSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && nameStillNames(posixName, fd)) {
      ::shm_unlink(posixName.c_str());
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// One attempt under the name lock; sets `retry` when the object vanished under us.
HANDLE openNamedOnce(const std::string& posixName, const std::string& escaped, DWORD size, bool create, bool writable,
                     const win32::FileMappingInitializer& init, bool& retry) {
  bool created = false;
  int fd = -1;
  if (create) {
    fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    created = fd >= 0;
  }
  if (fd < 0) {
    if (create && errno != EEXIST) {
      const int e = errno;
      trace("shared memory: cannot create " + posixName + ": " + std::strerror(e));
      return fail(errorFromErrno(e));
    }
    fd = ::shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return fail(errorFromErrno(errno));
    DWORD existing = 0;
    if (!isOurs(fd, &existing)) {
      // Someone else made an object under this name: never hand it out, it may be readable
      // or writable by others.
      trace("shared memory: refusing " + posixName + ": not a private object of the current user");
      ::close(fd);
      return fail(ERROR_ACCESS_DENIED);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Every holder is gone (a process died without closing): the object is stale.
      if (!create) {
        ::shm_unlink(posixName.c_str());
        ::close(fd);
        return fail(ERROR_FILE_NOT_FOUND);
      }
      created = true;
      ::ftruncate(fd, 0);  // the fresh object starts zero-filled
    } else {
      size = existing;
    }
  }
  if (created) {
    ::fchmod(fd, 0600);  // whatever the umask, the object is the owner's alone
    void* memory = MAP_FAILED;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        (init && (memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)) {
      const int e = errno;
      trace("shared memory: cannot size " + posixName + ": " + std::strerror(e));
      ::shm_unlink(posixName.c_str());
      ::close(fd);
      return fail(errorFromErrno(e));
    }
    if (init) {
      init(static_cast<BYTE*>(memory), size);
      ::munmap(memory, size);
    }
  }
  ::flock(fd, LOCK_SH);  // converts the probe's exclusive lock, if any; marks us as a holder
  if (!nameStillNames(posixName, fd)) {
    ::close(fd);
    retry = true;
    return nullptr;
  }
  auto object = std::make_shared<SharedObject>(fd, posixName, escaped, size);
  HANDLE handle = win32::RegisterHandle(std::make_shared<FileMapping>(std::move(object), writable));
  SetLastError(created || !create ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  if (created) sweepOrphans();
  return handle;
}

HANDLE openNamed(const char* name, DWORD size, bool create, bool writable, const win32::FileMappingInitializer& init) {
  const std::string escaped = escapedName(name);
  const std::string posixName = win32::SharedMemoryObjectName(name);
  NameLock lock(escaped);
  if (!lock.ok()) return fail(lock.error());
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool retry = false;
    HANDLE handle = openNamedOnce(posixName, escaped, size, create, writable, init, retry);
    if (!retry) return handle;
  }
  trace("shared memory: " + posixName + " keeps disappearing while it is opened");
  return fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace win32 {

std::string SharedMemoryObjectName(const char* mappingName) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(PlatformRootPath())));
  return std::string("/lumetra.") + hash + "." + escapedName(mappingName);
}

HANDLE CreateFileMappingOnceA(LPCSTR lpName, DWORD dwMaximumSize, const FileMappingInitializer& initialise) {
  if (lpName == nullptr || lpName[0] == '\0' || dwMaximumSize == 0) return fail(ERROR_INVALID_PARAMETER);
  return openNamed(lpName, dwMaximumSize, true, true, initialise);
}

}  // namespace win32

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  if (hFile != INVALID_HANDLE_VALUE) {
    trace("CreateFileMappingA: only mappings backed by the paging file are offered");
    return fail(ERROR_NOT_SUPPORTED);
  }
  const DWORD protect = flProtect & 0xFF;
  if ((protect != PAGE_READWRITE && protect != PAGE_READONLY) || dwMaximumSizeHigh != 0 || dwMaximumSizeLow == 0) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const bool writable = protect == PAGE_READWRITE;
  if (lpName != nullptr && lpName[0] != '\0') return openNamed(lpName, dwMaximumSizeLow, true, writable, nullptr);

  const int fd = ::memfd_create("lumetra-mapping", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, dwMaximumSizeLow) != 0) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    return fail(errorFromErrno(e));
  }
  auto object = std::make_shared<SharedObject>(fd, std::string(), std::string(), dwMaximumSizeLow);
  HANDLE handle = win32::RegisterHandle(std::make_shared<FileMapping>(std::move(object), writable));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
  if (lpName == nullptr || lpName[0] == '\0') return fail(ERROR_INVALID_PARAMETER);
  return openNamed(lpName, 0, false, (dwDesiredAccess & FILE_MAP_WRITE) != 0, nullptr);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  auto mapping = win32::LookupHandleAs<FileMapping>(hFileMappingObject);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const uint64_t size = mapping->object()->size();
  if (offset >= size || (dwNumberOfBytesToMap != 0 && dwNumberOfBytesToMap > size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap : static_cast<size_t>(size - offset);
  void* base = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      mapping->object()->fd(), static_cast<off_t>(offset));
  if (base == MAP_FAILED) {
    SetLastError(errorFromErrno(errno));
    return nullptr;
  }
  ViewTable& t = views();
  std::lock_guard lock(t.mutex);
  t.views.emplace(base, View{length, mapping->object()});
  return base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::shared_ptr<SharedObject> last;  // released outside the table lock
  {
    ViewTable& t = views();
    std::lock_guard lock(t.mutex);
    auto it = t.views.find(lpBaseAddress);
    if (it == t.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    ::munmap(const_cast<void*>(lpBaseAddress), it->second.length);
    last = std::move(it->second.object);
    t.views.erase(it);
  }
  return TRUE;
}
