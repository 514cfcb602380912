#include "win32/dirchanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "win32/fileapi.h"
#include "win32/stringapiset.h"

namespace win32 {
namespace {

// Filters under which a change of a file's metadata (times, mode, links) counts as a
// modification. inotify reports them all as one attribute event.
constexpr DWORD kAttributeFilters = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                    FILE_NOTIFY_CHANGE_LAST_ACCESS | FILE_NOTIFY_CHANGE_CREATION |
                                    FILE_NOTIFY_CHANGE_SECURITY;
constexpr DWORD kContentFilters = FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
// What every watched folder reports; the notify filter sorts the events afterwards.
constexpr uint32_t kFolderMask = IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB;
// Upper bound of inotify reads per wait, so that a folder that never stops changing still lets
// the wait return.
constexpr int kMaxReadsPerWait = 64;

std::string Join(const std::string& folder, const char* name) {
  return folder.empty() ? std::string(name) : folder + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// UTF-8 file names to UTF-16; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  const int bytes = static_cast<int>(text.size());  // a path, far below INT_MAX
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
  out.resize(static_cast<size_t>(units));
  MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, out.data(), units);
  return out;
}

DWORD RecordSize(size_t nameUnits) {
  const size_t bytes = offsetof(FILE_NOTIFY_INFORMATION, FileName) + nameUnits * sizeof(WCHAR);
  return static_cast<DWORD>((bytes + 3) & ~size_t{3});
}

// Lays the records out in the caller's buffer; false when they do not fit.
bool WriteRecords(const std::vector<DirectoryObject::Change>& changes, BYTE* buffer, DWORD length, DWORD& written) {
  std::vector<std::u16string> names;
  names.reserve(changes.size());
  size_t total = 0;
  for (const auto& change : changes) {
    names.push_back(ToUtf16(change.name));
    total += RecordSize(names.back().size());
  }
  if (total > length) return false;
  DWORD offset = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const DWORD size = RecordSize(names[i].size());
    FILE_NOTIFY_INFORMATION header{};
    header.NextEntryOffset = i + 1 < changes.size() ? size : 0;
    header.Action = changes[i].action;
    header.FileNameLength = static_cast<DWORD>(names[i].size() * sizeof(WCHAR));
    BYTE* record = buffer + offset;
    std::memset(record, 0, size);
    std::memcpy(record, &header, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    std::memcpy(record + offsetof(FILE_NOTIFY_INFORMATION, FileName), names[i].data(), header.FileNameLength);
    offset += size;
  }
  written = offset;
  return true;
}

// As for any file call, except that ENOSPC from inotify means its watch limit was reached, not
// a full disk.
DWORD ErrorFromErrno(int error) { return error == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : FileErrorFromErrno(error); }

}  // namespace

DirectoryObject::DirectoryObject(std::string path, DWORD desiredAccess, DWORD flagsAndAttributes)
    : m_path(std::move(path)), m_desiredAccess(desiredAccess), m_flagsAndAttributes(flagsAndAttributes) {
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DirectoryObject::~DirectoryObject() {
  if (m_inotifyFd >= 0) ::close(m_inotifyFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void DirectoryObject::OnClose() {
  m_closed.store(true);
  const uint64_t one = 1;
  ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
  (void)ignored;
}

bool DirectoryObject::StartWatching(BOOL watchSubtree, DWORD notifyFilter) {
  m_inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_inotifyFd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  m_watchSubtree = watchSubtree != FALSE;
  m_notifyFilter = notifyFilter;
  m_rootWatch = ::inotify_add_watch(m_inotifyFd, m_path.c_str(), kFolderMask | IN_DELETE_SELF);
  if (m_rootWatch < 0) {
    SetLastError(ErrorFromErrno(errno));
    ::close(m_inotifyFd);
    m_inotifyFd = -1;
    return false;
  }
  m_watches[m_rootWatch] = "";
  if (m_watchSubtree) {
    std::vector<Change> ignored;
    WatchTree("", false, ignored);
  }
  return true;
}

// Watches every folder below `relative` (which is watched already). With reportContents the
// entries found are reported as new: they were made in a folder that was created a moment ago,
// before its watch existed, so the kernel has not told us about them.
void DirectoryObject::WatchTree(const std::string& relative, bool reportContents, std::vector<Change>& changes) {
  const std::string full = relative.empty() ? m_path : m_path + "/" + relative;
  DIR* dir = ::opendir(full.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    if (m_closed.load()) break;  // a close must not wait for a large tree to be walked
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string child = Join(relative, entry->d_name);
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (reportContents && (m_notifyFilter & FILE_NOTIFY_CHANGE_DIR_NAME)) changes.push_back({FILE_ACTION_ADDED, child});
      WatchFolder(child, reportContents, changes);
    } else if (reportContents) {
      if (m_notifyFilter & FILE_NOTIFY_CHANGE_FILE_NAME) changes.push_back({FILE_ACTION_ADDED, child});
      if ((m_notifyFilter & kContentFilters) && S_ISREG(st.st_mode) && st.st_size > 0) {
        changes.push_back({FILE_ACTION_MODIFIED, child});
      }
    }
  }
  ::closedir(dir);
}

void DirectoryObject::ForgetTree(const std::string& relative) {
  for (auto it = m_watches.begin(); it != m_watches.end();) {
    if (it->first != m_rootWatch && IsUnder(it->second, relative)) {
      ::inotify_rm_watch(m_inotifyFd, it->first);
      it = m_watches.erase(it);
    } else {
      ++it;
    }
  }
}

void DirectoryObject::Drain(std::vector<Change>& changes, bool& overflowed) {
  alignas(inotify_event) char raw[16 * 1024];
  struct Event {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    std::string name;
  };
  std::vector<Event> events;
  for (int reads = 0; reads < kMaxReadsPerWait; ++reads) {
    const ssize_t n = ::read(m_inotifyFd, raw, sizeof raw);
    if (n <= 0) break;
    for (ssize_t pos = 0; pos < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(raw + pos);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        overflowed = true;
        continue;
      }
      events.push_back({ev->wd, ev->mask, ev->cookie, ev->len > 0 ? std::string(ev->name) : std::string()});
    }
  }

  // A rename inside the tree arrives as a pair sharing a cookie; half a pair is a move across
  // the tree's edge, which the system reports as a removal or an addition.
  std::unordered_set<uint32_t> movedFrom, movedTo;
  for (const Event& e : events) {
    if (e.mask & IN_MOVED_FROM) movedFrom.insert(e.cookie);
    if (e.mask & IN_MOVED_TO) movedTo.insert(e.cookie);
  }
  std::unordered_map<uint32_t, std::string> renamedFolders;  // cookie -> old path
  for (const Event& e : events) {
    if (e.mask & IN_IGNORED) {
      if (e.wd == m_rootWatch) m_rootGone = true;
      m_watches.erase(e.wd);
      continue;
    }
    if (e.wd == m_rootWatch && (e.mask & IN_DELETE_SELF)) {
      m_rootGone = true;
      continue;
    }
    // Folders are looked up now, not when read, so that a rename earlier in the batch applies.
    auto it = m_watches.find(e.wd);
    if (it == m_watches.end() || e.name.empty()) continue;  // a forgotten folder, or the folder itself
    const std::string path = Join(it->second, e.name.c_str());
    const bool isDir = (e.mask & IN_ISDIR) != 0;
    const DWORD nameFilter = isDir ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
    const bool reportName = (m_notifyFilter & nameFilter) != 0;
    if (e.mask & IN_CREATE) {
      if (reportName) changes.push_back({FILE_ACTION_ADDED, path});
      if (isDir && m_watchSubtree) WatchFolder(path, true, changes);
    } else if (e.mask & IN_DELETE) {
      if (reportName) changes.push_back({FILE_ACTION_REMOVED, path});
    } else if (e.mask & IN_MOVED_FROM) {
      const bool paired = movedTo.count(e.cookie) != 0;
      if (reportName) changes.push_back({paired ? FILE_ACTION_RENAMED_OLD_NAME : FILE_ACTION_REMOVED, path});
      if (isDir && m_watchSubtree) {
        if (paired) {
          renamedFolders[e.cookie] = path;
        } else {
          ForgetTree(path);
        }
      }
    } else if (e.mask & IN_MOVED_TO) {
      const bool paired = movedFrom.count(e.cookie) != 0;
      if (reportName) changes.push_back({paired ? FILE_ACTION_RENAMED_NEW_NAME : FILE_ACTION_ADDED, path});
      if (isDir && m_watchSubtree) {
        auto old = renamedFolders.find(e.cookie);
        if (old != renamedFolders.end()) {
          // The watches follow the folders; only their names change.
          for (auto& [wd, folder] : m_watches) {
            if (wd != m_rootWatch && IsUnder(folder, old->second)) folder = path + folder.substr(old->second.size());
          }
        } else {
          // A folder moved in brings its contents along without a record for each of them.
          WatchFolder(path, false, changes);
        }
      }
    } else if (e.mask & IN_MODIFY) {
      if (m_notifyFilter & kContentFilters) changes.push_back({FILE_ACTION_MODIFIED, path});
    } else if (e.mask & IN_ATTRIB) {
      if (m_notifyFilter & kAttributeFilters) changes.push_back({FILE_ACTION_MODIFIED, path});
    }
  }
}

void DirectoryObject::WatchFolder(const std::string& relative, bool reportContents, std::vector<Change>& changes) {
  const int wd = ::inotify_add_watch(m_inotifyFd, (m_path + "/" + relative).c_str(), kFolderMask);
  if (wd < 0) return;
  m_watches[wd] = relative;
  WatchTree(relative, reportContents, changes);
}

BOOL DirectoryObject::ReadChanges(LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                                  LPDWORD bytesReturned) {
  if (buffer == nullptr || (reinterpret_cast<uintptr_t>(buffer) & 3) != 0 || notifyFilter == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((m_desiredAccess & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL)) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard lock(m_readMutex);
  if (m_closed.load() || m_wakeFd < 0) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  if (m_inotifyFd < 0 && !StartWatching(watchSubtree, notifyFilter)) return FALSE;

  for (;;) {
    if (m_rootGone) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    pollfd fds[2] = {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      SetLastError(ErrorFromErrno(errno));
      return FALSE;
    }
    if (m_closed.load() || (fds[1].revents & POLLIN)) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    std::vector<Change> changes;
    bool overflowed = false;
    Drain(changes, overflowed);
    if (m_closed.load()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    if (overflowed || (!changes.empty() && !WriteRecords(changes, static_cast<BYTE*>(buffer), bufferLength,
                                                         *bytesReturned))) {
      // Too much to tell: the caller learns only that it must look for itself.
      *bytesReturned = 0;
      SetLastError(ERROR_NOTIFY_ENUM_DIR);
      return TRUE;
    }
    if (!changes.empty()) return TRUE;
    if (m_rootGone) {
      // The folder was deleted under the handle.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Only events outside the filter: keep waiting.
  }
}

HANDLE OpenDirectoryHandle(LPCSTR path, DWORD desiredAccess, DWORD flagsAndAttributes) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (::stat(path, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return INVALID_HANDLE_VALUE;
  }
  if (::access(path, R_OK | X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<DirectoryObject>(path, desiredAccess, flagsAndAttributes);
  if (!object->HasWakeDescriptor()) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = RegisterHandle(std::move(object));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace win32

BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  auto object = win32::LookupHandleAs<win32::DirectoryObject>(directory);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr || completionRoutine != nullptr || bytesReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesReturned = 0;
  // The reference taken above keeps the object, and its descriptors, alive through the wait
  // even when another thread closes the handle meanwhile.
  return object->ReadChanges(buffer, bufferLength, watchSubtree, notifyFilter, bytesReturned);
}
