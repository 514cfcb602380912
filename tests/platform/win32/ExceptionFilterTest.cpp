// The unhandled-exception filter on fatal signals, and the runtime's failure handlers. Every
// fault happens in a forked child; the child reports what its filter saw through a pipe.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace {

int g_reportFd = -1;

struct FilterReport {
  DWORD code = 0;
  DWORD parameters = 0;
  ULONG_PTR info0 = 0, info1 = 0;
  uint64_t exceptionAddress = 0, rip = 0, rsp = 0;
  DWORD contextFlags = 0;
};

LONG WINAPI ReportingFilter(EXCEPTION_POINTERS* pointers) {
  FilterReport report;
  report.code = pointers->ExceptionRecord->ExceptionCode;
  report.parameters = pointers->ExceptionRecord->NumberParameters;
  report.info0 = pointers->ExceptionRecord->ExceptionInformation[0];
  report.info1 = pointers->ExceptionRecord->ExceptionInformation[1];
  report.exceptionAddress = reinterpret_cast<uintptr_t>(pointers->ExceptionRecord->ExceptionAddress);
  report.rip = pointers->ContextRecord->Rip;
  report.rsp = pointers->ContextRecord->Rsp;
  report.contextFlags = pointers->ContextRecord->ContextFlags;
  ssize_t ignored = write(g_reportFd, &report, sizeof report);
  (void)ignored;
  return EXCEPTION_EXECUTE_HANDLER;
}

struct ChildResult {
  int status = 0;
  bool reported = false;
  FilterReport report;
};

ChildResult RunInChild(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_reportFd = fds[1];
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildResult result;
  result.reported = read(fds[0], &result.report, sizeof result.report) == sizeof result.report;
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;

__attribute__((noinline)) void WriteNull() { *g_null = 1; }
__attribute__((noinline)) void ReadNull() { g_sink = *g_null; }
__attribute__((noinline)) void DivideByZero() { g_sink = 10 / g_zero; }
__attribute__((noinline)) void IllegalInstruction() { asm volatile("ud2"); }
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
void StackOverflow() { g_sink = Recurse(0); }

struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
  DWORD code;
};

class FatalSignal : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FatalSignal, ReachesTheFilterWithItsCodeAndEndsByTheSignal) {
  const FaultCase& c = GetParam();
  const ChildResult result = RunInChild([&] {
    SetUnhandledExceptionFilter(ReportingFilter);
    c.fault();
  });
  ASSERT_TRUE(result.reported) << "the filter did not run";
  EXPECT_EQ(result.report.code, c.code);
  EXPECT_EQ(result.report.exceptionAddress, result.report.rip);
  EXPECT_EQ(result.report.contextFlags & CONTEXT_FULL, CONTEXT_FULL);
  ASSERT_TRUE(WIFSIGNALED(result.status)) << "status " << result.status;
  EXPECT_EQ(WTERMSIG(result.status), c.signal);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FatalSignal,
    ::testing::Values(FaultCase{"NullWrite", WriteNull, SIGSEGV, EXCEPTION_ACCESS_VIOLATION},
                      FaultCase{"NullRead", ReadNull, SIGSEGV, EXCEPTION_ACCESS_VIOLATION},
                      FaultCase{"IntegerDivideByZero", DivideByZero, SIGFPE, EXCEPTION_INT_DIVIDE_BY_ZERO},
                      FaultCase{"IllegalInstruction", IllegalInstruction, SIGILL, EXCEPTION_ILLEGAL_INSTRUCTION},
                      FaultCase{"StackOverflow", StackOverflow, SIGSEGV, EXCEPTION_STACK_OVERFLOW}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccessViolation, ReportsReadOrWriteAndTheAddress) {
  const ChildResult write = RunInChild([] {
    SetUnhandledExceptionFilter(ReportingFilter);
    WriteNull();
  });
  ASSERT_TRUE(write.reported);
  EXPECT_EQ(write.report.parameters, 2u);
  EXPECT_EQ(write.report.info0, 1u);
  EXPECT_EQ(write.report.info1, 0u);
  const ChildResult read = RunInChild([] {
    SetUnhandledExceptionFilter(ReportingFilter);
    ReadNull();
  });
  ASSERT_TRUE(read.reported);
  EXPECT_EQ(read.report.info0, 0u);
}

TEST(StackOverflow, ReachesTheFilterOnAnotherThreadWithItsOwnSignalStack) {
  const ChildResult result = RunInChild([] {
    SetUnhandledExceptionFilter(ReportingFilter);
    std::thread([] {
      win32::EnsureThreadSignalStack();
      StackOverflow();
    }).join();
  });
  ASSERT_TRUE(result.reported);
  EXPECT_EQ(result.report.code, EXCEPTION_STACK_OVERFLOW);
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV);
}

TEST(StackOverflow, ReachesTheFilterInAThreadPoolWorkItem) {
  const ChildResult result = RunInChild([] {
    SetUnhandledExceptionFilter(ReportingFilter);
    QueueUserWorkItem(
        [](PVOID) -> DWORD {
          StackOverflow();
          return 0;
        },
        nullptr, 0);
    for (;;) pause();
  });
  ASSERT_TRUE(result.reported);
  EXPECT_EQ(result.report.code, EXCEPTION_STACK_OVERFLOW);
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGSEGV);
}

[[noreturn]] void Landing() { _exit(42); }

TEST(ContinueExecution, ResumesTheEditedContext) {
  const ChildResult result = RunInChild([] {
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* pointers) -> LONG {
      CONTEXT* c = pointers->ContextRecord;
      c->Rip = reinterpret_cast<uintptr_t>(&Landing);
      c->Rsp = (c->Rsp & ~uint64_t{15}) - 8;  // as on entry to a function
      return EXCEPTION_CONTINUE_EXECUTION;
    });
    WriteNull();
  });
  ASSERT_TRUE(WIFEXITED(result.status)) << "status " << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 42);
}

TEST(ContinueSearch, RunsTheHandlerInstalledBefore) {
  const ChildResult result = RunInChild([] {
    struct sigaction own {};
    own.sa_handler = [](int) { _exit(7); };
    sigaction(SIGSEGV, &own, nullptr);
    SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; });
    WriteNull();
  });
  ASSERT_TRUE(WIFEXITED(result.status)) << "status " << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 7);
}

void Marker(int) {}

TEST(SetUnhandledExceptionFilter, ReturnsThePreviousFilterAndNullRestoresTheSignalActions) {
  struct sigaction own {};
  own.sa_handler = Marker;
  struct sigaction saved {};
  sigaction(SIGBUS, &own, &saved);
  EXPECT_EQ(SetUnhandledExceptionFilter(ReportingFilter), nullptr);
  struct sigaction now {};
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_NE(now.sa_handler, Marker);
  EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), ReportingFilter);
  sigaction(SIGBUS, nullptr, &now);
  EXPECT_EQ(now.sa_handler, Marker);
  sigaction(SIGBUS, &saved, nullptr);
}

__attribute__((noinline)) void CaptureTwice(CONTEXT* a, CONTEXT* b) {
  RtlCaptureContext(a);
  RtlCaptureContext(b);
  asm volatile("" ::: "memory");  // keeps the second call from becoming a tail jump
}

TEST(RtlCaptureContext, GivesTheCallersStackPointerAndReturnAddress) {
  CONTEXT a{}, b{};
  CaptureTwice(&a, &b);
  EXPECT_EQ(a.ContextFlags, CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS | CONTEXT_FLOATING_POINT);
  EXPECT_EQ(a.Rsp, b.Rsp);
  EXPECT_GT(b.Rip, a.Rip);
  EXPECT_LT(b.Rip - a.Rip, 64u);
  // The stack pointer lies inside this thread's stack, below this frame.
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  EXPECT_LT(a.Rsp, here);
  EXPECT_GT(a.Rsp + 4096, here);
  EXPECT_EQ(a.Rdi, reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(a.MxCsr, a.FltSave.MxCsr);
}

int g_newHandlerCalls = 0;
size_t g_newHandlerSize = 1;

TEST(NewHandler, IsCalledByFailedNewAndZeroLetsItFail) {
  _PNH previous = _set_new_handler([](size_t size) {
    ++g_newHandlerCalls;
    g_newHandlerSize = size;
    return 0;
  });
  volatile size_t huge = SIZE_MAX / 2;
  char* volatile block = nullptr;
  EXPECT_THROW(block = new char[huge], std::bad_alloc);
  delete[] block;
  EXPECT_EQ(g_newHandlerCalls, 1);
  EXPECT_EQ(g_newHandlerSize, 0u);  // the C++ runtime does not report it
  _set_new_handler(previous);
  EXPECT_EQ(std::get_new_handler(), nullptr);
}

TEST(NewMode, SendsFailedMallocOfThisBinaryToTheHandlerWithItsSize) {
  static size_t seen = 0;
  _set_new_handler([](size_t size) {
    seen = size;
    return 0;
  });
  volatile size_t huge = SIZE_MAX / 4;
  EXPECT_EQ(_set_new_mode(0), 0);
  EXPECT_EQ(std::malloc(huge), nullptr);
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(_set_new_mode(1), 0);
  EXPECT_EQ(std::malloc(huge), nullptr);
  EXPECT_EQ(seen, huge);
  _set_new_mode(0);
  _set_new_handler(nullptr);
}

TEST(InvalidParameter, GoesToTheHandlerOrEndsTheProcess) {
  static int calls = 0;
  _invalid_parameter_handler previous = _set_invalid_parameter_handler(
      [](const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) { ++calls; });
  _invalid_parameter_noinfo();
  EXPECT_EQ(calls, 1);
  _set_invalid_parameter_handler(previous);
  EXPECT_EQ(_get_invalid_parameter_handler(), previous);
  const ChildResult result = RunInChild([] {
    _set_invalid_parameter_handler(nullptr);
    _invalid_parameter_noinfo();
  });
  EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGABRT);
}

}  // namespace
