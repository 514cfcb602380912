// One block of frame memory, 64-byte aligned, shared by reference counting. The transform and
// the face detector both keep their frame-sized buffers in it.
#pragma once
#include <cstdint>

class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer();
  // Frees what it held and allocates n bytes; throws std::bad_alloc when that fails.
  void Allocate(uint32_t n);
  unsigned char* pointer = nullptr;
  uint32_t size = 0;
};
