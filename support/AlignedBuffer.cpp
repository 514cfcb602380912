#include "AlignedBuffer.h"

#include <cstdlib>
#include <new>

AlignedBuffer::~AlignedBuffer() { std::free(pointer); }

void AlignedBuffer::Allocate(uint32_t n) {
  std::free(pointer);
  pointer = nullptr;
  size = 0;
  // aligned_alloc wants a multiple of the alignment; the extra bytes are never used.
  const size_t rounded = (static_cast<size_t>(n) + 63) & ~static_cast<size_t>(63);
  pointer = static_cast<unsigned char*>(std::aligned_alloc(64, rounded == 0 ? 64 : rounded));
  if (pointer == nullptr) throw std::bad_alloc();
  size = n;
}
