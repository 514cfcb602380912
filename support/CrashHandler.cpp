#include "CrashHandler.h"

#include <dbghelp.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "DbgPrint.h"

namespace {

// The system's default temporary folder, with its trailing separator. A dump written anywhere
// else is copied here too, where support tools look for it.
constexpr char kDefaultTempFolder[] = "/tmp/";
constexpr char kDumpExtension[] = ".dmp";

// A second event waits this long for the first dump to be finished before giving up its own.
constexpr int kDumpWaitMilliseconds = 30000;

// The dump base name, one for the process. Fixed storage: the handlers read it on a failing
// thread, possibly with the heap exhausted.
char g_dumpName[MAX_PATH] = "";

// The handlers that ours replaced, kept by the first construction and put back when the last
// object goes.
struct PreviousHandlers {
  LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
  void (*abortHandler)(int) = SIG_DFL;
  _PNH newHandler = nullptr;
  int newMode = 0;
  _invalid_parameter_handler invalidParameterHandler = nullptr;
};
std::mutex g_installMutex;
int g_installCount = 0;
PreviousHandlers g_previous;

// The thread writing a dump (0: none). Two events must not write the same file at once, and
// a failure inside the dump writing (an allocation in a platform call) must not start another.
std::atomic<DWORD> g_dumpingThread{0};

void InstallHandlers() {
  SetUnhandledExceptionFilter(CCrashHandler::MyTopLevelExceptionFilter);
  signal(SIGABRT, CCrashHandler::CRunTimeAbnormalTerminateFilter);
  _set_new_handler(CCrashHandler::NewOperatorHandler);
  _set_new_mode(1);
  _set_invalid_parameter_handler(CCrashHandler::InvalidParameterHandler);
}

void RestorePreviousHandlers() {
  SetUnhandledExceptionFilter(g_previous.filter);
  signal(SIGABRT, g_previous.abortHandler);
  _set_new_handler(g_previous.newHandler);
  _set_new_mode(g_previous.newMode);
  _set_invalid_parameter_handler(g_previous.invalidParameterHandler);
}

// Handlers left installed when the module unloads would point into unmapped code.
struct UnloadGuard {
  ~UnloadGuard() {
    std::lock_guard lock(g_installMutex);
    if (g_installCount > 0) RestorePreviousHandlers();
    g_installCount = 0;
  }
} g_unloadGuard;

// Claims the dump for the calling thread; false when it must not write one.
bool BeginDump() {
  const DWORD self = GetCurrentThreadId();
  for (int waited = 0;; ++waited) {
    DWORD expected = 0;
    if (g_dumpingThread.compare_exchange_strong(expected, self, std::memory_order_acq_rel)) return true;
    if (expected == self || waited >= kDumpWaitMilliseconds) return false;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

void EndDump() { g_dumpingThread.store(0, std::memory_order_release); }

// Dumps already in the folder are kept: a second dump of the same name goes beside the first as
// "<name>-2.dmp", and so on up to this many.
constexpr int kDumpNamesTried = 100;

// "<folder><name>.dmp", or "<folder><name>-<n>.dmp" for n > 1, into a MAX_PATH buffer; false
// when it does not fit.
bool BuildDumpPath(char* path, const char* folder, int n) {
  char suffix[16] = "";
  size_t suffixLength = 0;
  if (n > 1) {
    // Written by hand: a handler on a failing thread avoids the formatting functions.
    char digits[8];
    size_t count = 0;
    for (int v = n; v > 0 && count < sizeof digits; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
    suffix[suffixLength++] = '-';
    while (count > 0) suffix[suffixLength++] = digits[--count];
  }
  const size_t folderLength = std::strlen(folder);
  const size_t nameLength = std::strlen(g_dumpName);
  if (folderLength + nameLength + suffixLength + sizeof kDumpExtension > MAX_PATH) return false;
  std::memcpy(path, folder, folderLength);
  std::memcpy(path + folderLength, g_dumpName, nameLength);
  std::memcpy(path + folderLength + nameLength, suffix, suffixLength);
  std::memcpy(path + folderLength + nameLength + suffixLength, kDumpExtension, sizeof kDumpExtension);
  return true;
}

// Creates the dump file under the first free name of the folder. Created new, never opened
// over an existing file or through a link planted at the name (the temporary folder is shared
// with every user), and readable by this user alone: a dump holds the process's memory.
HANDLE CreateNewDumpFile(const char* folder, char* path) {
  SECURITY_ATTRIBUTES ownerOnly{sizeof ownerOnly, win32::OwnerOnlySecurityDescriptor(), FALSE};
  for (int n = 1; n <= kDumpNamesTried; ++n) {
    if (!BuildDumpPath(path, folder, n)) return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, &ownerOnly, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return INVALID_HANDLE_VALUE;
}

void LowerCase(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

// Everything after the dump was written: the copy to the default folder.
void CopyToDefaultFolder(const char* tempFolder, const char* dumpPath) {
  char tempLower[MAX_PATH + 1];
  char defaultLower[sizeof kDefaultTempFolder];
  const size_t length = std::strlen(tempFolder);
  if (length >= sizeof tempLower) return;
  std::memcpy(tempLower, tempFolder, length + 1);
  std::memcpy(defaultLower, kDefaultTempFolder, sizeof kDefaultTempFolder);
  LowerCase(tempLower);
  LowerCase(defaultLower);
  if (std::strcmp(tempLower, defaultLower) == 0) return;
  // The copy keeps the dump's owner-only access and, like the dump, never replaces a file.
  char copyPath[MAX_PATH];
  for (int n = 1; n <= kDumpNamesTried; ++n) {
    if (!BuildDumpPath(copyPath, defaultLower, n)) return;
    if (CopyFileA(dumpPath, copyPath, TRUE)) {
      DbgPrint("Another dump file dir : %s", copyPath);
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return;
  }
}

// The dump of a handler that is given no exception information: it is made up from the
// current registers. Always inlined, so that the exception address GetExceptionPointers records
// lies in the handler that fired rather than in a helper shared by all of them.
[[gnu::always_inline]] inline void DumpWithoutExceptionInfo(const char* trace) {
  try {
    DbgPrint("%s", trace);
    EXCEPTION_RECORD record;
    CONTEXT context;
    EXCEPTION_POINTERS pointers{&record, &context};
    CCrashHandler::GetExceptionPointers(0, &pointers);
    CCrashHandler::CreateDumpFile(&pointers);
  } catch (...) {
  }
}

}  // namespace

CCrashHandler::CCrashHandler(std::string name) {
  std::lock_guard lock(g_installMutex);
  const size_t length = name.size() < sizeof g_dumpName - 1 ? name.size() : sizeof g_dumpName - 1;
  std::memcpy(g_dumpName, name.data(), length);
  g_dumpName[length] = '\0';
  if (g_installCount == 0) {
    g_previous.filter = SetUnhandledExceptionFilter(MyTopLevelExceptionFilter);
    g_previous.abortHandler = signal(SIGABRT, CRunTimeAbnormalTerminateFilter);
    if (g_previous.abortHandler == SIG_ERR) g_previous.abortHandler = SIG_DFL;
    g_previous.newHandler = _set_new_handler(NewOperatorHandler);
    g_previous.newMode = _set_new_mode(1);
    g_previous.invalidParameterHandler = _set_invalid_parameter_handler(InvalidParameterHandler);
  } else {
    InstallHandlers();  // someone may have replaced one of them since
  }
  ++g_installCount;
}

CCrashHandler::~CCrashHandler() {
  std::lock_guard lock(g_installMutex);
  if (g_installCount > 0 && --g_installCount == 0) RestorePreviousHandlers();
}

LONG WINAPI CCrashHandler::MyTopLevelExceptionFilter(EXCEPTION_POINTERS* pExceptionPtrs) {
  try {
    DbgPrint("CCrashHandler::MyTopLevelExceptionFilter");
    return CreateDumpFile(pExceptionPtrs) ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
  } catch (...) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
}

void CCrashHandler::CRunTimeAbnormalTerminateFilter(int sig) {
  DumpWithoutExceptionInfo("CCrashHandler::CRunTimeAbnormalTerminateFilter");
  // The termination goes on whatever raised the signal: abort() would raise it again by
  // itself, but kill() or raise() would not, and the process must still end by SIGABRT. The
  // signal is blocked while this handler runs, so it arrives as soon as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

int CCrashHandler::NewOperatorHandler(size_t size) {
  DumpWithoutExceptionInfo("CCrashHandler::NewOperatorHandler");
  return 0;
}

void CCrashHandler::InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                            unsigned int line, uintptr_t pReserved) {
  DumpWithoutExceptionInfo("CCrashHandler::InvalidParameterHandler");
}

// Not inlined: the exception address is the return address into the handler.
__attribute__((noinline)) void CCrashHandler::GetExceptionPointers(DWORD dwExceptionCode,
                                                                   EXCEPTION_POINTERS* pExceptionPointers) {
  EXCEPTION_RECORD* record = pExceptionPointers->ExceptionRecord;
  CONTEXT* context = pExceptionPointers->ContextRecord;
  std::memset(context, 0, sizeof *context);
  RtlCaptureContext(context);
  std::memset(record, 0, sizeof *record);
  record->ExceptionCode = dwExceptionCode;
  record->ExceptionAddress = __builtin_extract_return_addr(__builtin_return_address(0));
}

BOOL CCrashHandler::CreateDumpFile(EXCEPTION_POINTERS* pExcPtrs) {
  DbgPrint("CCrashHandler::CreateDumpFile");
  if (!BeginDump()) return 0;
  struct DumpClaim {
    ~DumpClaim() { EndDump(); }
  } claim;

  HMODULE dbghelp = LoadLibraryA("dbghelp.dll");
  if (dbghelp == nullptr) return 0;
  DbgPrint("CCrashHandler::LoadLibrary OK");
  auto writeDump = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
  if (writeDump == nullptr) return 0;

  char tempFolder[MAX_PATH + 1] = "";
  const DWORD folderLength = GetTempPathA(MAX_PATH, tempFolder);
  if (folderLength == 0 || folderLength >= MAX_PATH) return 0;
  char dumpPath[MAX_PATH];
  HANDLE file = CreateNewDumpFile(tempFolder, dumpPath);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DbgPrint("%s", dumpPath);
  DbgPrint("CCrashHandler::CreateFile OK");

  MINIDUMP_EXCEPTION_INFORMATION exceptionInfo;
  exceptionInfo.ThreadId = GetCurrentThreadId();
  exceptionInfo.ExceptionPointers = pExcPtrs;
  exceptionInfo.ClientPointers = FALSE;
  const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &exceptionInfo,
                                 nullptr, nullptr);
  CloseHandle(file);

  if (written) {
    DbgPrint("CCrashHandler::MINIDUMPWRITEDUMP OK");
    CopyToDefaultFolder(tempFolder, dumpPath);
  }
  return written;
}
