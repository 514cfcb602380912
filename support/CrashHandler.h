// Writes a minidump of the host process when something goes wrong inside it: an unhandled
// exception (a fatal signal), an abnormal termination of the runtime (SIGABRT), a failed
// allocation, or an invalid parameter passed to a runtime function. The dump is
// "<temporary folder><name>.dmp", copied to the system's default temporary folder when the
// user's is another one. Each step is traced with DbgPrint.
//
// The handlers are process-wide and shared by every CCrashHandler: the first construction
// keeps the handlers it replaces, every construction installs ours again and sets the dump
// name, and when the last object goes (or the module unloads with objects left) the kept
// handlers are put back, so nothing in the process points into an unloaded module.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CCrashHandler {
 public:
  explicit CCrashHandler(std::string name);
  ~CCrashHandler();
  CCrashHandler(const CCrashHandler&) = delete;
  CCrashHandler& operator=(const CCrashHandler&) = delete;

  // Writes the dump and answers EXCEPTION_EXECUTE_HANDLER (the process ends) when it was
  // written, EXCEPTION_CONTINUE_SEARCH (the system's own handling) when not.
  static LONG WINAPI MyTopLevelExceptionFilter(EXCEPTION_POINTERS* pExceptionPtrs);
  // SIGABRT: writes the dump; the termination then goes on.
  static void CRunTimeAbnormalTerminateFilter(int sig);
  // Writes the dump and answers 0, so the allocation fails as it would without a handler.
  static int NewOperatorHandler(size_t size);
  // Writes the dump and returns; the runtime function then reports its error.
  static void InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                                      unsigned int line, uintptr_t pReserved);

  // For handlers that receive no exception information: fills the record and context that
  // pExceptionPointers points to with the current thread's registers and an exception at the
  // return address into the caller.
  static void GetExceptionPointers(DWORD dwExceptionCode, EXCEPTION_POINTERS* pExceptionPointers);
  // Nonzero when the dump was written.
  static BOOL CreateDumpFile(EXCEPTION_POINTERS* pExcPtrs);
};
