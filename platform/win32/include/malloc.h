// The C runtime's <malloc.h>: the C library's own, plus the runtime's aligned allocation.
#pragma once
#include_next <malloc.h>
#include <stddef.h>

#ifdef __cplusplus
// A block of `size` bytes at a multiple of `alignment` (a power of two); null with errno EINVAL
// for any other alignment, ENOMEM when there is no room. A size of 0 still gives a block.
// Freed only with _aligned_free.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* block);
#endif
