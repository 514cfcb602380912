// Structured exceptions on top of POSIX signals.
//
// SetUnhandledExceptionFilter installs one process-wide handler for the fatal signals SIGSEGV,
// SIGBUS, SIGILL and SIGFPE. The handler runs on the thread's alternate signal stack (so a stack
// overflow still reaches it), turns the signal into an EXCEPTION_RECORD with the Windows
// exception code and a CONTEXT in the x86-64 layout, and calls the filter:
//   EXCEPTION_CONTINUE_EXECUTION  the (possibly edited) context is resumed;
//   EXCEPTION_EXECUTE_HANDLER     the process ends: default action restored, signal re-raised,
//                                 so the exit status shows the original signal;
//   EXCEPTION_CONTINUE_SEARCH     the handler that was installed before ours runs (or, if there
//                                 was none, the default action as above).
// Setting the filter back to null puts the previous signal actions back.
#pragma once
#include <csignal>

#include "win32/crthandlers.h"
#include "win32/processthreadsapi.h"
#include "win32/types.h"

// ---- Exception codes ----------------------------------------------------------------------
constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004u;
constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008Du;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092u;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025u;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FDu;

constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;
constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;

// Filter results.
constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

// ---- Register context, x86-64 layout ------------------------------------------------------
constexpr DWORD CONTEXT_AMD64 = 0x00100000u;
constexpr DWORD CONTEXT_CONTROL = CONTEXT_AMD64 | 0x1u;          // SegSs, Rsp, SegCs, Rip, EFlags
constexpr DWORD CONTEXT_INTEGER = CONTEXT_AMD64 | 0x2u;          // Rax..R15 except Rsp
constexpr DWORD CONTEXT_SEGMENTS = CONTEXT_AMD64 | 0x4u;         // SegDs, SegEs, SegFs, SegGs
constexpr DWORD CONTEXT_FLOATING_POINT = CONTEXT_AMD64 | 0x8u;   // MxCsr, FltSave (FXSAVE image)
constexpr DWORD CONTEXT_DEBUG_REGISTERS = CONTEXT_AMD64 | 0x10u;
constexpr DWORD CONTEXT_FULL = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_FLOATING_POINT;
constexpr DWORD CONTEXT_ALL = CONTEXT_FULL | CONTEXT_SEGMENTS | CONTEXT_DEBUG_REGISTERS;

struct alignas(16) M128A {
  ULONGLONG Low;
  LONGLONG High;
};

// The FXSAVE image, which is also what the kernel stores for a signal frame.
struct alignas(16) XMM_SAVE_AREA32 {
  WORD ControlWord;
  WORD StatusWord;
  BYTE TagWord;
  BYTE Reserved1;
  WORD ErrorOpcode;
  DWORD ErrorOffset;
  WORD ErrorSelector;
  WORD Reserved2;
  DWORD DataOffset;
  WORD DataSelector;
  WORD Reserved3;
  DWORD MxCsr;
  DWORD MxCsr_Mask;
  M128A FloatRegisters[8];
  M128A XmmRegisters[16];
  BYTE Reserved4[96];
};
static_assert(sizeof(XMM_SAVE_AREA32) == 512);

struct alignas(16) CONTEXT {
  DWORD64 P1Home, P2Home, P3Home, P4Home, P5Home, P6Home;
  DWORD ContextFlags;
  DWORD MxCsr;
  WORD SegCs, SegDs, SegEs, SegFs, SegGs, SegSs;
  DWORD EFlags;
  DWORD64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  union {
    XMM_SAVE_AREA32 FltSave;
    struct {
      M128A Header[2];
      M128A Legacy[8];
      M128A Xmm0, Xmm1, Xmm2, Xmm3, Xmm4, Xmm5, Xmm6, Xmm7;
      M128A Xmm8, Xmm9, Xmm10, Xmm11, Xmm12, Xmm13, Xmm14, Xmm15;
    } s;
  };
  M128A VectorRegister[26];
  DWORD64 VectorControl;
  DWORD64 DebugControl;
  DWORD64 LastBranchToRip;
  DWORD64 LastBranchFromRip;
  DWORD64 LastExceptionToRip;
  DWORD64 LastExceptionFromRip;
};
static_assert(sizeof(CONTEXT) == 1232);
static_assert(offsetof(CONTEXT, ContextFlags) == 0x30);
static_assert(offsetof(CONTEXT, Rax) == 0x78);
static_assert(offsetof(CONTEXT, Rip) == 0xF8);
static_assert(offsetof(CONTEXT, FltSave) == 0x100);
static_assert(offsetof(CONTEXT, VectorRegister) == 0x300);
using PCONTEXT = CONTEXT*;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using PTOP_LEVEL_EXCEPTION_FILTER = LONG(WINAPI*)(EXCEPTION_POINTERS* ExceptionInfo);
using LPTOP_LEVEL_EXCEPTION_FILTER = PTOP_LEVEL_EXCEPTION_FILTER;

// Returns the filter installed before.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter);

// The caller's registers as they are at the return from this call (Rip = return address,
// Rsp = the caller's stack pointer after the return). Async-signal-safe.
extern "C" void RtlCaptureContext(PCONTEXT ContextRecord);

namespace win32 {

// Gives the calling thread an alternate signal stack if it has none, so that the exception
// filter still runs when the thread overflows its stack. SetUnhandledExceptionFilter does this
// for the thread that calls it; whatever starts threads on this platform calls it for each new
// thread. The stack is released when the thread ends. Returns false when none could be set.
bool EnsureThreadSignalStack();

// Fills an exception record and a context from a signal and its ucontext_t (as a signal
// handler receives them). Async-signal-safe; used by the signal handler and by the minidump
// writer.
void ExceptionFromSignal(int signo, const siginfo_t* info, const void* ucontext, EXCEPTION_RECORD* record,
                         CONTEXT* context);
void ContextFromUcontext(const void* ucontext, CONTEXT* context);

}  // namespace win32
