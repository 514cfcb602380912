#include "win32/errhandlingapi.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFatalSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Room for the filter, the trace printers, loading a library and writing a minidump.
constexpr size_t kSignalStackSize = 256 * 1024;

// A fault this close to the stack pointer is a push or a frame store running off the end of
// the stack; anything else is an ordinary access violation.
constexpr uintptr_t kStackOverflowReach = 64 * 1024;

// Page-fault error code bits the kernel reports in REG_ERR.
constexpr greg_t kPageFaultWrite = 0x2;
constexpr greg_t kPageFaultFetch = 0x10;
constexpr greg_t kTrapGeneralProtection = 13;

// Windows' selector for user-mode data segments, used when the kernel does not report SS.
constexpr WORD kUserDataSelector = 0x2b;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::mutex g_installMutex;  // install and removal only; never taken by the signal handler
bool g_installed = false;
struct sigaction g_previous[kFatalSignalCount];

int SignalIndex(int signo) {
  for (int i = 0; i < kFatalSignalCount; ++i)
    if (kFatalSignals[i] == signo) return i;
  return -1;
}

// Ends the process by the signal's default action, so its exit status names the signal.
[[noreturn]] void DieBySignal(int signo) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signo, &dfl, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  raise(signo);  // pending while the signal is blocked in this handler ...
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // ... and delivered here
  _exit(128 + signo);
}

void ChainToPrevious(int signo, siginfo_t* info, void* ucontext) {
  const int index = SignalIndex(signo);
  if (index < 0) DieBySignal(signo);
  const struct sigaction& previous = g_previous[index];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signo, info, ucontext);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signo);
    return;
  }
  // A fault cannot be ignored: returning would only fault again.
  DieBySignal(signo);
}

void ContextToUcontext(const CONTEXT& context, ucontext_t* uc) {
#if defined(__x86_64__)
  greg_t* g = uc->uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(context.Rax);
  g[REG_RCX] = static_cast<greg_t>(context.Rcx);
  g[REG_RDX] = static_cast<greg_t>(context.Rdx);
  g[REG_RBX] = static_cast<greg_t>(context.Rbx);
  g[REG_RSP] = static_cast<greg_t>(context.Rsp);
  g[REG_RBP] = static_cast<greg_t>(context.Rbp);
  g[REG_RSI] = static_cast<greg_t>(context.Rsi);
  g[REG_RDI] = static_cast<greg_t>(context.Rdi);
  g[REG_R8] = static_cast<greg_t>(context.R8);
  g[REG_R9] = static_cast<greg_t>(context.R9);
  g[REG_R10] = static_cast<greg_t>(context.R10);
  g[REG_R11] = static_cast<greg_t>(context.R11);
  g[REG_R12] = static_cast<greg_t>(context.R12);
  g[REG_R13] = static_cast<greg_t>(context.R13);
  g[REG_R14] = static_cast<greg_t>(context.R14);
  g[REG_R15] = static_cast<greg_t>(context.R15);
  g[REG_RIP] = static_cast<greg_t>(context.Rip);
  g[REG_EFL] = static_cast<greg_t>(context.EFlags);
  if ((context.ContextFlags & CONTEXT_FLOATING_POINT) == CONTEXT_FLOATING_POINT && uc->uc_mcontext.fpregs != nullptr)
    std::memcpy(uc->uc_mcontext.fpregs, &context.FltSave, sizeof context.FltSave);
#else
  (void)context;
  (void)uc;
#endif
}

void FatalSignalHandler(int signo, siginfo_t* info, void* ucontext) {
  const int savedErrno = errno;
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load(std::memory_order_acquire);
  if (filter != nullptr) {
    EXCEPTION_RECORD record;
    CONTEXT context;
    win32::ExceptionFromSignal(signo, info, ucontext, &record, &context);
    EXCEPTION_POINTERS pointers{&record, &context};
    const LONG verdict = filter(&pointers);
    if (verdict == EXCEPTION_CONTINUE_EXECUTION) {
      ContextToUcontext(context, static_cast<ucontext_t*>(ucontext));
      errno = savedErrno;
      return;
    }
    if (verdict == EXCEPTION_EXECUTE_HANDLER) DieBySignal(signo);
  }
  ChainToPrevious(signo, info, ucontext);
  errno = savedErrno;
}

void InstallSignalActions() {
  struct sigaction action {};
  action.sa_sigaction = FatalSignalHandler;
  // SA_ONSTACK: a stack overflow leaves no stack to run on. The fatal signals stay blocked
  // while the filter runs, so a fault inside the filter ends the process at once instead of
  // recursing.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signo : kFatalSignals) sigaddset(&action.sa_mask, signo);
  for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
}

// Puts the previous actions back, except where someone installed their own after us: theirs
// may chain to ours, and replacing it would lose it.
void RestoreSignalActions() {
  for (int i = 0; i < kFatalSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kFatalSignals[i], nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == FatalSignalHandler)
      sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  }
}

DWORD ExceptionCodeFor(int signo, const siginfo_t* info, bool nearStackPointer) {
  const int code = info != nullptr ? info->si_code : 0;
  switch (signo) {
    case SIGSEGV:
      return nearStackPointer ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default:
      return EXCEPTION_NONCONTINUABLE_EXCEPTION;
  }
}

struct ThreadSignalStack {
  void* mapping = nullptr;
  size_t size = 0;
  ~ThreadSignalStack() {
    if (mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(mapping) + getpagesize()) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(mapping, size);
  }
};

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  std::lock_guard lock(g_installMutex);
  if (filter != nullptr) win32::EnsureThreadSignalStack();
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter, std::memory_order_acq_rel);
  if (filter != nullptr && !g_installed) {
    InstallSignalActions();
    g_installed = true;
  } else if (filter == nullptr && g_installed) {
    RestoreSignalActions();
    g_installed = false;
  }
  return previous;
}

namespace win32 {

bool EnsureThreadSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return true;
  thread_local ThreadSignalStack owned;
  if (owned.mapping != nullptr) return false;  // ours was replaced and then removed: leave it
  const size_t page = static_cast<size_t>(getpagesize());
  const size_t size = kSignalStackSize + page;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // The lowest page is a guard, so a handler that runs off its stack faults instead of
  // writing over whatever lies below.
  mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kSignalStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, size);
    return false;
  }
  owned.mapping = mapping;
  owned.size = size;
  return true;
}

void ContextFromUcontext(const void* ucontext, CONTEXT* context) {
  std::memset(context, 0, sizeof *context);
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* g = uc->uc_mcontext.gregs;
  context->Rax = static_cast<DWORD64>(g[REG_RAX]);
  context->Rcx = static_cast<DWORD64>(g[REG_RCX]);
  context->Rdx = static_cast<DWORD64>(g[REG_RDX]);
  context->Rbx = static_cast<DWORD64>(g[REG_RBX]);
  context->Rsp = static_cast<DWORD64>(g[REG_RSP]);
  context->Rbp = static_cast<DWORD64>(g[REG_RBP]);
  context->Rsi = static_cast<DWORD64>(g[REG_RSI]);
  context->Rdi = static_cast<DWORD64>(g[REG_RDI]);
  context->R8 = static_cast<DWORD64>(g[REG_R8]);
  context->R9 = static_cast<DWORD64>(g[REG_R9]);
  context->R10 = static_cast<DWORD64>(g[REG_R10]);
  context->R11 = static_cast<DWORD64>(g[REG_R11]);
  context->R12 = static_cast<DWORD64>(g[REG_R12]);
  context->R13 = static_cast<DWORD64>(g[REG_R13]);
  context->R14 = static_cast<DWORD64>(g[REG_R14]);
  context->R15 = static_cast<DWORD64>(g[REG_R15]);
  context->Rip = static_cast<DWORD64>(g[REG_RIP]);
  context->EFlags = static_cast<DWORD>(g[REG_EFL]);
  // REG_CSGSFS packs cs, gs, fs and (on newer kernels) ss, 16 bits each.
  const auto segments = static_cast<uint64_t>(g[REG_CSGSFS]);
  context->SegCs = static_cast<WORD>(segments & 0xffff);
  context->SegGs = static_cast<WORD>((segments >> 16) & 0xffff);
  context->SegFs = static_cast<WORD>((segments >> 32) & 0xffff);
  const WORD ss = static_cast<WORD>((segments >> 48) & 0xffff);
  context->SegSs = ss != 0 ? ss : kUserDataSelector;
  context->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  if (uc->uc_mcontext.fpregs != nullptr) {
    // The kernel's signal frame holds the FXSAVE image, which is exactly FltSave.
    std::memcpy(&context->FltSave, uc->uc_mcontext.fpregs, sizeof context->FltSave);
    context->MxCsr = context->FltSave.MxCsr;
    context->ContextFlags |= CONTEXT_FLOATING_POINT;
  }
#else
  (void)ucontext;
#endif
}

void ExceptionFromSignal(int signo, const siginfo_t* info, const void* ucontext, EXCEPTION_RECORD* record,
                         CONTEXT* context) {
  std::memset(record, 0, sizeof *record);
  ContextFromUcontext(ucontext, context);
  const uintptr_t faultAddress = info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  const uintptr_t sp = static_cast<uintptr_t>(context->Rsp);
  const bool nearStackPointer =
      signo == SIGSEGV && faultAddress + kStackOverflowReach >= sp && faultAddress <= sp + kStackOverflowReach;
  record->ExceptionCode = ExceptionCodeFor(signo, info, nearStackPointer);
  record->ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(context->Rip));
  if (signo == SIGSEGV || signo == SIGBUS) {
    ULONG_PTR access = 0;  // read
#if defined(__x86_64__)
    const greg_t* g = static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs;
    if (g[REG_ERR] & kPageFaultFetch)
      access = 8;  // execute
    else if (g[REG_ERR] & kPageFaultWrite)
      access = 1;  // write
    // A general-protection fault (e.g. a non-canonical address) reports no address.
    const bool unknownAddress = g[REG_TRAPNO] == kTrapGeneralProtection;
#else
    const bool unknownAddress = false;
#endif
    record->NumberParameters = 2;
    record->ExceptionInformation[0] = access;
    record->ExceptionInformation[1] = unknownAddress ? ~ULONG_PTR{0} : faultAddress;
    if (record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
      record->NumberParameters = 3;
      record->ExceptionInformation[2] = EXCEPTION_IN_PAGE_ERROR;
    }
  }
}

}  // namespace win32
