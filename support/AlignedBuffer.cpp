#include "AlignedBuffer.h"

#include <malloc.h>

#include <new>

AlignedBuffer::~AlignedBuffer() { _aligned_free(pointer); }

void AlignedBuffer::Allocate(uint32_t n) {
  _aligned_free(pointer);
  pointer = nullptr;
  size = 0;
  pointer = static_cast<unsigned char*>(_aligned_malloc(n, 64));
  if (pointer == nullptr) throw std::bad_alloc();
  size = n;
}
