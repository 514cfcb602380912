// Cameras for which the database names no register set: CSensor_UseProperty steers the
// camera's standard exposure control in manual mode, one control step per index;
// CSensor_UseEVCompensation leaves the camera's own auto-exposure running and moves its
// EV-compensation value. Both step the index by one.
#pragma once
#include "SencorZorvUVC.h"

class CSensor_UseProperty final : public CSencorZorvUVC {
 public:
  ~CSensor_UseProperty() override;
  int32_t Init() override;
  void SetExposureIndex(int32_t index, bool force) override;
};

class CSensor_UseEVCompensation final : public CSencorZorvUVC {
 public:
  ~CSensor_UseEVCompensation() override;
  int32_t Init() override;
  void SetExposureIndex(int32_t index, bool force) override;
};
