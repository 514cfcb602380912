#include "PropertyVariants.h"

#include "DbgPrint.h"

namespace {

constexpr uint8_t kOneStepThresholds[] = {0};
constexpr uint8_t kOneStepSteps[] = {1};
constexpr AEStepTable kOneStepTable{1, kOneStepThresholds, kOneStepSteps};

// A range whose maximum lies below its minimum would give a negative highest index and send
// values outside the control's range; such a camera is refused.
constexpr int32_t kInvertedRange = static_cast<int32_t>(0x80070057u);  // E_INVALIDARG

}  // namespace

CSensor_UseProperty::~CSensor_UseProperty() = default;

int32_t CSensor_UseProperty::Init() {
  InitCommon(40, 30, kOneStepTable);
  int32_t step = 0, minimum = 0, maximum = 0, defaultValue = 0;
  int32_t hr = KsGetExposureRange(m_pKsControl, &step, &minimum, &maximum, &defaultValue);
  if (hr == 0 && maximum < minimum) hr = kInvertedRange;
  if (hr != 0) {
    DbgPrint("ZorvAE: Can not Get Camera Control Exposure Range, hr = 0x%X\n", hr);
    return hr;
  }
  m_iRawMinimum = minimum;
  m_Band60.m_iMax = m_Band50.m_iMax = maximum - minimum;
  const int32_t saved = m_pSavedState ? m_pSavedState->iExposureValue : defaultValue;
  m_Band60.m_iCurrent = m_Band50.m_iCurrent = saved - minimum;
  m_fnSetAEMode = [this](int32_t mode, uint8_t enable) { SetAEMode(mode, enable); };
  m_fnRestoreUserExposure = [this] { return RestoreUserExposure(); };
  return 0;
}

void CSensor_UseProperty::SetExposureIndex(int32_t index, bool) {
  const int32_t hr = KsSetExposure(m_pKsControl, m_iRawMinimum + index, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
  if (hr != 0) {
    DbgPrint("ZorvAE: Can not Set Exposure Control Value, hr = 0x%X\n", hr);
    return;
  }
  BandInForce().m_iCurrent = index;
}

CSensor_UseEVCompensation::~CSensor_UseEVCompensation() = default;

int32_t CSensor_UseEVCompensation::Init() {
  InitCommon(15, 15, kOneStepTable);
  int16_t ev = 0;
  int32_t hr = m_pExtUnit ? m_pExtUnit->GetEV(&ev) : 1;
  if (hr != 0) {
    DbgPrint("ZorvAE: Can not Get EV Compensation, hr = 0x%X\n", hr);
    return hr;
  }
  uint16_t step = 0, minimum = 0, maximum = 0, defaultValue = 0;
  hr = m_pExtUnit->GetEVRange(&step, &minimum, &maximum, &defaultValue);
  const int32_t low = static_cast<int16_t>(minimum);
  const int32_t high = static_cast<int16_t>(maximum);
  if (hr == 0 && high < low) hr = kInvertedRange;
  if (hr != 0) {
    DbgPrint("ZorvAE: Can not Get EV Compensation Range, hr = 0x%X\n", hr);
    return hr;
  }
  m_iRawMinimum = low;
  m_Band60.m_iCurrent = m_Band50.m_iCurrent = ev - low;
  m_Band60.m_iMax = m_Band50.m_iMax = high - low;
  if (m_pSavedState) m_pSavedState->iEVValue = ev;
  m_fnSetAEMode = [this](int32_t mode, uint8_t enable) { SetAEModeEV(mode, enable); };
  m_fnRestoreUserExposure = [this] { return RestoreUserExposureEV(); };
  return 0;
}

void CSensor_UseEVCompensation::SetExposureIndex(int32_t index, bool) {
  const int32_t hr = m_pExtUnit ? m_pExtUnit->SetEV(static_cast<int16_t>(index + m_iRawMinimum)) : 1;
  if (hr != 0) {
    DbgPrint("ZorvAE: Can not Set EV Compensation, hr = 0x%X\n", hr);
    return;
  }
  BandInForce().m_iCurrent = index;
  m_uWaitFrames = static_cast<uint8_t>(m_uWaitFrames + 5);
}
