// Folder-change notification: ReadDirectoryChangesW on a folder handle, built on inotify.
//
// The folder handle is a win32::DirectoryObject. CreateFileA gives one for a folder opened with
// FILE_FLAG_BACKUP_SEMANTICS by calling win32::OpenDirectoryHandle. The first wait on it starts
// watching (with that wait's filter and subtree switch); changes between waits are kept for the
// next one, as the system keeps them in its own buffer. Closing the handle wakes a thread that
// waits on it, and the wait fails with ERROR_OPERATION_ABORTED; the inotify descriptor lives
// until that thread has let go of the object, so a close can never pull the descriptor out from
// under a wait or hand it to someone else.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "win32/handles.h"
#include "win32/types.h"

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020u
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040u
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100u

#define FILE_ACTION_ADDED 0x00000001u
#define FILE_ACTION_REMOVED 0x00000002u
#define FILE_ACTION_MODIFIED 0x00000003u
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004u
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005u

// One change record. Records follow each other at NextEntryOffset bytes (0 ends the list), each
// starting on a DWORD boundary; FileName holds FileNameLength bytes of UTF-16 without a
// terminator, the path relative to the watched folder with '/' between folders.
struct FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
using PFILE_NOTIFY_INFORMATION = FILE_NOTIFY_INFORMATION*;

// Waits for changes and fills the buffer with records. Only the synchronous form is offered
// (overlapped and completionRoutine must be null). When the changes do not fit the buffer the
// call succeeds with *bytesReturned = 0 and last error ERROR_NOTIFY_ENUM_DIR: the caller must
// assume anything may have changed. A successful call does not reset the last error.
BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter,
                           LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);

namespace win32 {

// An open folder.
class DirectoryObject : public KernelObject {
 public:
  DirectoryObject(std::string path, DWORD desiredAccess, DWORD flagsAndAttributes);
  ~DirectoryObject() override;

  // Wakes a waiting ReadChanges; the descriptors stay until the destructor.
  void OnClose() override;

  const std::string& Path() const { return m_path; }
  DWORD DesiredAccess() const { return m_desiredAccess; }
  DWORD FlagsAndAttributes() const { return m_flagsAndAttributes; }
  bool HasWakeDescriptor() const { return m_wakeFd >= 0; }

  // The body of ReadDirectoryChangesW; sets the last error when it fails.
  BOOL ReadChanges(LPVOID buffer, DWORD bufferLength, BOOL watchSubtree, DWORD notifyFilter, LPDWORD bytesReturned);

  struct Change {
    DWORD action;
    std::string name;  // relative path, UTF-8
  };

 private:
  bool StartWatching(BOOL watchSubtree, DWORD notifyFilter);
  void WatchFolder(const std::string& relative, bool reportContents, std::vector<Change>& changes);
  void WatchTree(const std::string& relative, bool reportContents, std::vector<Change>& changes);
  void ForgetTree(const std::string& relative);
  // Reads what inotify has queued and turns it into changes.
  void Drain(std::vector<Change>& changes, bool& overflowed);

  const std::string m_path;
  const DWORD m_desiredAccess;
  const DWORD m_flagsAndAttributes;
  std::atomic<bool> m_closed{false};
  int m_wakeFd = -1;  // eventfd, signalled once by OnClose
  std::mutex m_readMutex;  // one wait at a time; guards everything below
  int m_inotifyFd = -1;
  int m_rootWatch = -1;
  bool m_rootGone = false;  // the watched folder was deleted: every later wait fails
  bool m_watchSubtree = false;
  DWORD m_notifyFilter = 0;
  std::unordered_map<int, std::string> m_watches;  // watch descriptor -> folder relative to m_path
};

// Opens path as a folder handle. Fails with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when
// it does not exist, ERROR_DIRECTORY (267) when it is not a folder, ERROR_ACCESS_DENIED when it
// cannot be read, ERROR_TOO_MANY_OPEN_FILES when no descriptor can be had; the result is then
// INVALID_HANDLE_VALUE. On success the last error is ERROR_SUCCESS.
HANDLE OpenDirectoryHandle(LPCSTR path, DWORD desiredAccess, DWORD flagsAndAttributes);

}  // namespace win32
