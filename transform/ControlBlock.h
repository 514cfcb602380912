// The control block ".zorv_sh": 8 bytes shared by every process that loads the module. A
// companion application's power-line request reaches whichever transform streams, and the
// camera-control status is published for anyone to read.
#pragma once
#include <atomic>
#include <cstdint>

struct ZorvSharedBlock {
  std::atomic<uint8_t> ImageChangeState;
  std::atomic<uint8_t> SensorControlStatus;
  uint8_t reserved[2];
  std::atomic<int32_t> PendingPowerLineFreq;  // -1: no request
};
static_assert(sizeof(ZorvSharedBlock) == 8);

// The process's mapping of the block, made on first use. Never null: when the system block
// cannot be mapped the process gets a block of its own, so the transform still works alone.
ZorvSharedBlock* SharedControlBlock();
