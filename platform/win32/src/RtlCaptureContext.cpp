// RtlCaptureContext needs the caller's registers untouched by any prologue, so it is written
// in assembly. Offsets are those of CONTEXT (checked in errhandlingapi.h).
#include "win32/errhandlingapi.h"

#if defined(__x86_64__)
static_assert(offsetof(CONTEXT, Rsp) == 0x98 && offsetof(CONTEXT, R15) == 0xF0 && offsetof(CONTEXT, EFlags) == 0x44);
static_assert(offsetof(CONTEXT, MxCsr) == 0x34 && offsetof(CONTEXT, SegCs) == 0x38 && offsetof(CONTEXT, SegSs) == 0x42);
static_assert(CONTEXT_CONTROL == 0x100001 && (CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS | CONTEXT_FLOATING_POINT) == 0x10000F);

asm(R"(
    .text
    .globl RtlCaptureContext
    .type RtlCaptureContext, @function
    .p2align 4
RtlCaptureContext:
    .cfi_startproc
    pushfq
    .cfi_adjust_cfa_offset 8
    movq %rax, 0x78(%rdi)
    movq %rcx, 0x80(%rdi)
    movq %rdx, 0x88(%rdi)
    movq %rbx, 0x90(%rdi)
    leaq 16(%rsp), %rax          # the caller's stack pointer once this call has returned
    movq %rax, 0x98(%rdi)
    movq %rbp, 0xA0(%rdi)
    movq %rsi, 0xA8(%rdi)
    movq %rdi, 0xB0(%rdi)
    movq %r8,  0xB8(%rdi)
    movq %r9,  0xC0(%rdi)
    movq %r10, 0xC8(%rdi)
    movq %r11, 0xD0(%rdi)
    movq %r12, 0xD8(%rdi)
    movq %r13, 0xE0(%rdi)
    movq %r14, 0xE8(%rdi)
    movq %r15, 0xF0(%rdi)
    movq 8(%rsp), %rax           # return address
    movq %rax, 0xF8(%rdi)
    popq %rax
    .cfi_adjust_cfa_offset -8
    movl %eax, 0x44(%rdi)
    movw %cs, 0x38(%rdi)
    movw %ds, 0x3A(%rdi)
    movw %es, 0x3C(%rdi)
    movw %fs, 0x3E(%rdi)
    movw %gs, 0x40(%rdi)
    movw %ss, 0x42(%rdi)
    fxsave64 0x100(%rdi)
    stmxcsr 0x34(%rdi)
    movl $0x10000F, 0x30(%rdi)
    movq 0x78(%rdi), %rax
    ret
    .cfi_endproc
    .size RtlCaptureContext, .-RtlCaptureContext
)");
#else
#include <ucontext.h>
extern "C" void RtlCaptureContext(PCONTEXT context) {
  ucontext_t uc;
  getcontext(&uc);
  win32::ContextFromUcontext(&uc, context);
}
#endif
