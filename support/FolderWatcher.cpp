#include "FolderWatcher.h"

#include <cstring>
#include <memory>

#include "StringUtils.h"

namespace {

// CreateFile2 exists from Windows 8 on and is looked up at run time so that the module still
// loads where it is missing; its parameter block is declared here for the same reason.
struct CreateFile2ExtendedParameters {
  DWORD dwSize;
  DWORD dwFileAttributes;
  DWORD dwFileFlags;
  DWORD dwSecurityQosFlags;
  LPSECURITY_ATTRIBUTES lpSecurityAttributes;
  HANDLE hTemplateFile;
};
using CreateFile2Proc = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, DWORD, CreateFile2ExtendedParameters*);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kFolderFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_BACKUP_SEMANTICS;

}  // namespace

void CFolderWatcher::Start(std::string strPath, std::function<void(std::string)> fnOnChange) {
  m_strPath = std::move(strPath);
  m_fnOnChange = std::move(fnOnChange);
  if (!QueueUserWorkItem(&CFolderWatcher::WorkItemProc, this, WT_EXECUTELONGFUNCTION)) {
    // Nothing will run: let a later Stop return at once.
    m_iState.store(kEnded);
  }
}

void CFolderWatcher::Stop() {
  // A worker that has ended by itself (a folder that cannot be opened, or deleted under the
  // wait) has stored -1 already; that must not be overwritten, or the poll below never ends.
  int32_t iExpected = kRunning;
  m_iState.compare_exchange_strong(iExpected, kStopRequested);
  // Closing the handle wakes the worker's wait. If the worker has not stored its handle yet, it
  // sees the stop request right after storing it and closes the handle itself.
  HANDLE hDirectory = m_hDirectory.exchange(nullptr);
  if (hDirectory != nullptr && hDirectory != INVALID_HANDLE_VALUE) CloseHandle(hDirectory);
  // The woken worker normally ends a few milliseconds after the close, so look at short intervals
  // first; only a worker still busy (a callback running) is then polled at the slow step.
  for (DWORD dwWaited = 0; m_iState.load() != kEnded && dwWaited < kStopPollMs; ++dwWaited) Sleep(1);
  while (m_iState.load() != kEnded) Sleep(kStopPollMs);
}

DWORD WINAPI CFolderWatcher::WorkItemProc(LPVOID pContext) {
  auto* pThis = static_cast<CFolderWatcher*>(pContext);
  if (pThis->m_strPath.empty()) {
    pThis->m_iState.store(kEnded);
    return 0;
  }
  pThis->WatchLoop(pThis->m_strPath.c_str());
  return 0;
}

void CFolderWatcher::WatchLoop(const char* pszPath) {
  RunWaits(pszPath);
  // The last touch of the object: once it reads -1 the owner may drop it.
  m_iState.store(kEnded);
}

HANDLE CFolderWatcher::OpenFolder(const char* pszPath) {
  const WideString strWidePath = AnsiToWide(pszPath, static_cast<int>(std::strlen(pszPath)));
  HMODULE hKernel32 = GetModuleHandleA("Kernel32.dll");
  auto pfnCreateFile2 =
      hKernel32 != nullptr ? reinterpret_cast<CreateFile2Proc>(reinterpret_cast<void*>(GetProcAddress(hKernel32, "CreateFile2"))) : nullptr;
  if (pfnCreateFile2 != nullptr) {
    CreateFile2ExtendedParameters params{};
    params.dwSize = sizeof params;
    params.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    params.dwFileFlags = kFolderFlags;
    return pfnCreateFile2(strWidePath.c_str(), FILE_LIST_DIRECTORY, kShareAll, OPEN_EXISTING, &params);
  }
  return CreateFileA(pszPath, FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING, kFolderFlags, nullptr);
}

void CFolderWatcher::RunWaits(const char* pszPath) {
  // DWORD elements keep the records DWORD-aligned, as the wait requires.
  auto pBuffer = std::make_unique<DWORD[]>(kBufferSize / sizeof(DWORD));
  BYTE* pBytes = reinterpret_cast<BYTE*>(pBuffer.get());

  m_hDirectory.store(OpenFolder(pszPath));
  if (m_iState.load() != kRunning) {
    // A stop came while the folder was being opened and may have found no handle to close.
    HANDLE hDirectory = m_hDirectory.exchange(nullptr);
    if (hDirectory != nullptr && hDirectory != INVALID_HANDLE_VALUE) CloseHandle(hDirectory);
    return;
  }

  for (;;) {
    std::memset(pBytes, 0, kBufferSize);
    HANDLE hDirectory = m_hDirectory.load();
    if (hDirectory == nullptr) break;
    DWORD dwBytes = 0;
    // The wait does not clear the thread's last error when it succeeds, and a pool thread
    // carries the value of whatever ran on it before: clear it so that the test below sees
    // only what this wait set.
    SetLastError(ERROR_SUCCESS);
    const BOOL bOk = ReadDirectoryChangesW(hDirectory, pBytes, kBufferSize, TRUE, kNotifyFilter, &dwBytes, nullptr,
                                           nullptr);
    if (!bOk || GetLastError() == ERROR_INVALID_HANDLE || m_iState.load() != kRunning) break;
    if (dwBytes == 0) {
      // More changes than the buffer holds: the names are lost, but something did change, and
      // a lost settings save would never be read. Report it as a change without a name.
      if (m_fnOnChange) m_fnOnChange(std::string());
      continue;
    }
    DeliverRecords(pBytes, dwBytes);
  }
}

void CFolderWatcher::DeliverRecords(const BYTE* pBuffer, DWORD dwBytes) {
  constexpr DWORD kHeaderSize = offsetof(FILE_NOTIFY_INFORMATION, FileName);
  DWORD dwOffset = 0;
  // Each record must lie inside what the wait reported; a record that does not ends the walk.
  while (dwOffset + kHeaderSize <= dwBytes) {
    const auto* pRecord = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(pBuffer + dwOffset);
    if (pRecord->FileNameLength > dwBytes - dwOffset - kHeaderSize) break;
    if (pRecord->Action == FILE_ACTION_MODIFIED && m_fnOnChange) {
      m_fnOnChange(WideToAnsi(pRecord->FileName, static_cast<int>(pRecord->FileNameLength / sizeof(WCHAR))));
    }
    if (pRecord->NextEntryOffset == 0 || pRecord->NextEntryOffset > dwBytes - dwOffset) break;
    dwOffset += pRecord->NextEntryOffset;
  }
}
