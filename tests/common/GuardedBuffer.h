// A test buffer that ends right before an inaccessible page, so that a kernel reading or writing
// one byte past the end crashes at once instead of passing silently.
//
//   GuardedBuffer buf(size);            // buf.data()[size - 1] is the last byte before the guard
//   GuardedBuffer buf(size, 16);        // start 16-byte aligned, end at most 15 bytes before it
//   GuardedBuffer buf(size, 16, 1);     // start one byte past a 16-byte boundary
//
// With an alignment the end can sit a few bytes before the guard page; compare the whole
// allocation against a reference run (see slack()) to catch writes into those bytes.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, size_t align = 1, size_t offset = 0) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (align == 0) align = 1;
    const size_t room = size + align + offset;
    dataPages_ = (room + page - 1) / page * page;
    mapLength_ = dataPages_ + page;
    void* m = mmap(nullptr, mapLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("GuardedBuffer: mmap failed");
    map_ = static_cast<uint8_t*>(m);
    guard_ = map_ + dataPages_;
    if (mprotect(guard_, page, PROT_NONE) != 0) {
      munmap(map_, mapLength_);
      throw std::runtime_error("GuardedBuffer: mprotect failed");
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(guard_) - size - offset;
    start = start / align * align + offset;
    data_ = reinterpret_cast<uint8_t*>(start);
  }
  ~GuardedBuffer() { munmap(map_, mapLength_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Bytes between the end of the buffer and the guard page (0 without an alignment).
  size_t slack() const { return static_cast<size_t>(guard_ - (data_ + size_)); }
  // The buffer together with its slack, for whole-allocation comparisons.
  size_t sizeWithSlack() const { return size_ + slack(); }

  void Fill(uint8_t value) { std::memset(data_, value, sizeWithSlack()); }
  // Deterministic pseudo-random bytes over the buffer and its slack.
  void FillRandom(uint32_t seed) {
    uint32_t s = seed ? seed : 1;
    for (size_t i = 0; i < sizeWithSlack(); ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      data_[i] = static_cast<uint8_t>(s >> 24);
    }
  }

 private:
  size_t size_;
  size_t dataPages_ = 0;
  size_t mapLength_ = 0;
  uint8_t* map_ = nullptr;
  uint8_t* guard_ = nullptr;
  uint8_t* data_ = nullptr;
};
