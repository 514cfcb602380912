// IMft0: the companion application's control of one transform object.
#include <cstring>

#include "ControlBlock.h"
#include "DbgPrint.h"
#include "Mft0.h"

STDMETHODIMP CMft0::UpdateDsp(UINT uiPercentOfScreen) {
  m_uPercentOfScreen = uiPercentOfScreen;
  return S_OK;
}

STDMETHODIMP CMft0::Enable() {
  std::lock_guard lock(m_mtxEnable);
  m_bProcessingEnabled = 1;
  return S_OK;
}

STDMETHODIMP CMft0::Disable() {
  std::lock_guard lock(m_mtxEnable);
  m_bProcessingEnabled = 0;
  return S_OK;
}

STDMETHODIMP CMft0::GetDspSetting(UINT* puiPercentOfScreen, LONG* pIsEnabled) {
  if (puiPercentOfScreen == nullptr || pIsEnabled == nullptr) {
    MFT0_FAIL(E_INVALIDARG);
    return E_INVALIDARG;
  }
  *puiPercentOfScreen = m_uPercentOfScreen;
  *pIsEnabled = static_cast<LONG>(m_bProcessingEnabled.load());
  return S_OK;
}

// The methods below write or read through caller pointers that the interface does not check;
// a null pointer is answered with E_POINTER instead of being touched.

STDMETHODIMP CMft0::GetHistogram(BYTE* histogram_before, BYTE* histogram_after) {
  DbgPrint("GetHistogram");
  if (histogram_before == nullptr || histogram_after == nullptr) return E_POINTER;
  std::memcpy(histogram_before, m_abHistogramBefore, sizeof m_abHistogramBefore);
  std::memcpy(histogram_after, m_abHistogramAfter, sizeof m_abHistogramAfter);
  return S_OK;
}

STDMETHODIMP CMft0::GetYAverage(BYTE* YAvg_before, BYTE* YAvg_after) {
  DbgPrint("GetYAverage");
  if (YAvg_before == nullptr || YAvg_after == nullptr) return E_POINTER;
  *YAvg_before = m_abYAverage[0];
  *YAvg_after = m_abYAverage[1];
  return S_OK;
}

STDMETHODIMP CMft0::GetWDRParameters(double* WDRParameters) {
  if (WDRParameters == nullptr) return E_POINTER;
  ExpoFusionParam snapshot = CurrentIniFusionParam();
  snapshot.CopyTo(WDRParameters);
  return S_OK;
}

STDMETHODIMP CMft0::ResetImageChangeState(LONG ReadImage_Flag) {
  SharedControlBlock()->ImageChangeState = ReadImage_Flag == 1 ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CMft0::GetImageChangeACK(BYTE* Requect_ACK) {
  if (Requect_ACK == nullptr) return E_POINTER;
  *Requect_ACK = SharedControlBlock()->ImageChangeState == 4 ? 1 : 0;
  return S_OK;
}

STDMETHODIMP CMft0::SetFastAccessSettings(BYTE* pSetting) {
  if (pSetting == nullptr) return E_POINTER;
  std::lock_guard lock(m_mtxFastAccess);
  DbgPrintShort("SetFastAccessSettings::WDR Turn On/Off:%d", static_cast<int>(m_bProcessingEnabled.load()));
  int32_t conditionId = 0;
  std::memcpy(&conditionId, pSetting, sizeof conditionId);
  DbgPrintShort("SetFastAccessSettings::condition_id::%d ", conditionId);
  std::memcpy(&m_FastAccessSettings, pSetting, sizeof m_FastAccessSettings);
  return S_OK;
}

STDMETHODIMP CMft0::ChangeZorvAEPowerLineFREQ(int iPowerline_FREQ) {
  SharedControlBlock()->PendingPowerLineFreq = iPowerline_FREQ;
  return S_OK;
}
