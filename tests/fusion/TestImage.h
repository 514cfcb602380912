// Strided test images on guarded buffers, in the layouts that break kernels: tight rows ending
// at an inaccessible page, padded odd pitches, a start one byte past a 16-byte boundary, 16-byte
// aligned rows (the streaming-store paths) and negative strides (bottom-up rows).
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "GuardedBuffer.h"

enum class Layout { Tight, Padded, Offset1, Aligned16, Flipped, FlippedAligned16 };

inline const char* LayoutName(Layout l) {
  switch (l) {
    case Layout::Tight:
      return "tight";
    case Layout::Padded:
      return "padded";
    case Layout::Offset1:
      return "offset+1";
    case Layout::Aligned16:
      return "aligned16";
    case Layout::Flipped:
      return "flipped";
    case Layout::FlippedAligned16:
      return "flipped-aligned16";
  }
  return "?";
}

constexpr Layout kAllLayouts[] = {Layout::Tight,     Layout::Padded,  Layout::Offset1,
                                  Layout::Aligned16, Layout::Flipped, Layout::FlippedAligned16};

class TestImage {
 public:
  // rowBytes: bytes of one row that a kernel may touch (width times bytes per pixel).
  TestImage(int32_t rowBytes, int32_t rows, Layout layout) {
    int32_t pitch = rowBytes;
    size_t align = 1, offset = 0;
    switch (layout) {
      case Layout::Tight:
      case Layout::Flipped:
        break;
      case Layout::Padded:
        pitch = rowBytes + 3;
        break;
      case Layout::Offset1:
        align = 16, offset = 1;
        break;
      case Layout::Aligned16:
      case Layout::FlippedAligned16:
        pitch = (rowBytes + 15) / 16 * 16;
        align = 16;
        break;
    }
    // The last row in memory ends exactly at the buffer's end: no padding after it.
    const size_t size = rows > 0 ? static_cast<size_t>(pitch) * (rows - 1) + rowBytes : 0;
    buf_ = std::make_unique<GuardedBuffer>(size, align, offset);
    pitch_ = pitch;
    if (layout == Layout::Flipped || layout == Layout::FlippedAligned16) {
      base_ = buf_->data() + static_cast<size_t>(pitch) * (rows > 0 ? rows - 1 : 0);
      stride_ = -pitch;
    } else {
      base_ = buf_->data();
      stride_ = pitch;
    }
  }

  uint8_t* base() { return base_; }
  const uint8_t* base() const { return base_; }
  int32_t stride() const { return stride_; }
  GuardedBuffer& buffer() { return *buf_; }
  const GuardedBuffer& buffer() const { return *buf_; }

  void FillRandom(uint32_t seed) { buf_->FillRandom(seed); }
  void CopyFrom(const TestImage& other) { std::memcpy(buf_->data(), other.buf_->data(), buf_->sizeWithSlack()); }
  // Index of the first differing byte over the whole allocation (row padding and slack
  // included), or -1 when equal.
  long FirstDifference(const TestImage& other) const {
    for (size_t i = 0; i < buf_->sizeWithSlack(); ++i)
      if (buf_->data()[i] != other.buf_->data()[i]) return static_cast<long>(i);
    return -1;
  }
  // Largest absolute byte difference over the whole allocation.
  int MaxDiff(const TestImage& other) const {
    int m = 0;
    for (size_t i = 0; i < buf_->sizeWithSlack(); ++i) {
      const int d = buf_->data()[i] - other.buf_->data()[i];
      m = d > m ? d : (-d > m ? -d : m);
    }
    return m;
  }

 private:
  std::unique_ptr<GuardedBuffer> buf_;
  uint8_t* base_ = nullptr;
  int32_t stride_ = 0;
  int32_t pitch_ = 0;
};
