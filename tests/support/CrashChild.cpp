// A process that installs the crash handler and then fails in the way its first argument
// names; the crash handler suite runs it and reads the dump it leaves.
//   crash_child <scenario> <dump name> [<second dump name>]
#include <sys/resource.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <atomic>
#include <thread>

#include "CrashHandler.h"

namespace {

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

void Announce(const char* what, DWORD tid) { std::fprintf(stdout, "%s %u\n", what, tid), std::fflush(stdout); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const char* scenario = argv[1];
  CCrashHandler handler(argv[2]);
  CCrashHandler* second = argc > 3 ? new CCrashHandler(argv[3]) : nullptr;
  (void)second;
  Announce("thread", GetCurrentThreadId());

  if (!std::strcmp(scenario, "segv")) *g_null = 1;
  if (!std::strcmp(scenario, "fpe")) g_sink = 10 / g_zero;
  if (!std::strcmp(scenario, "abort")) std::abort();
  if (!std::strcmp(scenario, "overflow")) g_sink = Recurse(0);
  if (!std::strcmp(scenario, "badalloc")) {
    volatile size_t huge = SIZE_MAX / 2;
    try {
      char* volatile block = new char[huge];
      delete[] block;
    } catch (const std::bad_alloc&) {
      return 3;
    }
    return 1;
  }
  if (!std::strcmp(scenario, "malloc")) {
    volatile size_t huge = SIZE_MAX / 4;
    return std::malloc(huge) == nullptr ? 4 : 1;
  }
  if (!std::strcmp(scenario, "invalid")) {
    _invalid_parameter_noinfo();
    return 5;
  }
  if (!std::strcmp(scenario, "receiver")) {
    // A fault inside the debug-output receiver, which holds the receiver's lock: the handler's
    // own traces must not wait for it.
    win32::SetDebugOutputReceiver([](const char*) { *g_null = 2; });
    OutputDebugStringA("line\n");
  }
  if (!std::strcmp(scenario, "twothreads")) {
    std::atomic<int> ready{0};
    auto crash = [&] {
      win32::EnsureThreadSignalStack();
      Announce("crasher", GetCurrentThreadId());
      ++ready;
      while (ready < 2) {
      }
      *g_null = 3;
    };
    std::thread a(crash), b(crash);
    a.join();
    b.join();
  }
  return 0;
}
