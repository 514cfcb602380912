// CFolderWatcher: watches a folder and its subfolders and calls a callback with the name of
// every file that was modified in place (creations, deletions and renames alone call nothing).
// The watch runs as one long work item on the thread pool, blocked in the system's folder-change
// wait, so it costs nothing between changes.
//
// Lifecycle: construct, Start once, Stop once from the owner's thread, then drop. The callback
// runs on the pool thread and must not take a lock that the owner holds while it calls Stop.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CFolderWatcher {
 public:
  CFolderWatcher() = default;
  CFolderWatcher(const CFolderWatcher&) = delete;
  CFolderWatcher& operator=(const CFolderWatcher&) = delete;

  // Stores the folder and the callback and queues the watch on the thread pool; returns at once.
  void Start(std::string strPath, std::function<void(std::string)> fnOnChange);

  // Asks the watch to end, wakes it and returns once it has ended. After Stop returns no
  // callback is running and none will follow.
  void Stop();

  // The work item: runs WatchLoop on the stored path (nothing for an empty one) and returns 0.
  static DWORD WINAPI WorkItemProc(LPVOID pContext);

  // Waits for changes of the folder until stopped, then marks the worker as ended.
  void WatchLoop(const char* pszPath);

  // Size of the record buffer of each wait.
  static constexpr DWORD kBufferSize = 1024;
  // File-name changes, last-write changes and creation: what the folder wait reports.
  static constexpr DWORD kNotifyFilter = 0x51;
  // How often Stop looks whether the worker has ended.
  static constexpr DWORD kStopPollMs = 50;

 private:
  enum : int32_t { kRunning = 0, kStopRequested = 1, kEnded = -1 };

  HANDLE OpenFolder(const char* pszPath);
  // Runs the waits; returns when the watch is over. Owns every resource of the worker, so that
  // nothing of it is left to release once m_iState says the worker has ended.
  void RunWaits(const char* pszPath);
  void DeliverRecords(const BYTE* pBuffer, DWORD dwBytes);

  // Written once by the worker after the open; taken (exchanged for null) by whichever of Stop
  // and the worker closes it, so it is closed exactly once.
  std::atomic<HANDLE> m_hDirectory{nullptr};
  std::string m_strPath;
  std::function<void(std::string)> m_fnOnChange;
  std::atomic<int32_t> m_iState{kRunning};
};
