// Five image sensors whose exposure registers the loop writes through the camera's extension
// unit. Per power-line band each carries an exposure ladder: short integration times for
// bright scenes, then flicker-free integration times (whole multiples of the mains flicker
// period, in sensor lines), each combined with a run of analog-gain codes.
#pragma once
#include <array>
#include <cstdint>

#include "SencorZorvUVC.h"

// The constant tables of one sensor. A ladder index below base is a direct integration time at
// the lowest gain; above it, flicker-free band b and an offset r into its run of gain codes.
struct SensorLadder {
  struct Band {
    int32_t base;
    uint32_t count;              // flicker-free bands: 8 (60 Hz) or 7 (50 Hz)
    int32_t firstIndex;          // the current index that Init starts from
    const uint16_t* integ;       // count + 1 integration times, lines
    const uint8_t* start;        // count + 1 offsets into the gain table
    const uint8_t* width;        // count widths
    const uint16_t* frame;       // count + 1 frame lengths, or null
  };
  const uint16_t* direct;        // direct integration times, lines (the 50 Hz base entries)
  const uint8_t* gain;           // gain codes
  int32_t gainCount;
  Band band60;
  Band band50;
  AEStepTable steps;
};

// What one index stands for on a sensor.
struct SensorExposure {
  uint32_t integration;
  uint32_t gainCode;
  uint32_t frameLength;  // 0 when the sensor's frame length follows from its own rule
};

// The highest index of a band, and what an index (0..highest) stands for.
int32_t LadderHighestIndex(const SensorLadder& ladder, const SensorLadder::Band& band);
SensorExposure LadderLookup(const SensorLadder& ladder, const SensorLadder::Band& band, int32_t index);

const SensorLadder& LadderHI162();
const SensorLadder& LadderIMX119();
const SensorLadder& LadderIMX188();
const SensorLadder& LadderOV9726();
const SensorLadder& LadderS5K5B3GX();

// One register write: the address, the value, and the slot of m_LastRegs that remembers it
// (-1 for a constant that is written but not remembered).
struct RegisterWrite {
  uint16_t address;
  uint16_t value;
  int slot;
};

#define LUMETRA_REGISTER_SENSOR(Name, Slots)                                                \
  class Name final : public CSencorZorvUVC {                                                \
   public:                                                                                  \
    ~Name() override;                                                                       \
    int32_t Init() override;                                                                \
    void UpdateExposureLimits() override;                                                   \
    void SetExposureIndex(int32_t index, bool force) override;                              \
    static const SensorLadder& Ladder();                                                    \
    std::array<uint16_t, Slots> m_LastRegs{};                                               \
  }

LUMETRA_REGISTER_SENSOR(CSensor_HI162, 3);
LUMETRA_REGISTER_SENSOR(CSensor_IMX119, 4);
LUMETRA_REGISTER_SENSOR(CSensor_IMX188, 5);
LUMETRA_REGISTER_SENSOR(CSensor_OV9726, 6);
LUMETRA_REGISTER_SENSOR(CSensor_S5K5B3GX, 3);

#undef LUMETRA_REGISTER_SENSOR
