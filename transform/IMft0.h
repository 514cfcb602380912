// The private control interface of the transform, as a companion application calls it.
#pragma once
#include <unknwn.h>

// {6B3E91D4-2C7A-4F58-8E16-A4D25C0F73B9}
DEFINE_GUID(IID_IMft0, 0x6B3E91D4, 0x2C7A, 0x4F58, 0x8E, 0x16, 0xA4, 0xD2, 0x5C, 0x0F, 0x73, 0xB9);
// {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}
DEFINE_GUID(CLSID_Mft0, 0x3C1E7A52, 0x9B0D, 0x4F6E, 0xA2, 0xC8, 0x5D, 0x71, 0x40, 0xB9, 0xE3, 0xF1);
// {8F2D4B61-07AE-4C39-B5D2-E6A9130C7B48}
DEFINE_GUID(LIBID_SampleMft0Lib, 0x8F2D4B61, 0x07AE, 0x4C39, 0xB5, 0xD2, 0xE6, 0xA9, 0x13, 0x0C, 0x7B, 0x48);
// Transform attribute (a string): the Name of the fusion engine that serves the stream, set at
// each begin streaming, so a host can tell which engine ran. {65A100F2-A278-4F27-89CC-EBDD2F2FB300}
DEFINE_GUID(MFT0_ATTRIBUTE_ENGINE_NAME, 0x65A100F2, 0xA278, 0x4F27, 0x89, 0xCC, 0xEB, 0xDD, 0x2F, 0x2F, 0xB3, 0x00);

// Block handed over by SetFastAccessSettings; the transform keeps it and reads nothing of it
// but the condition id it traces.
struct FastAccessSettings {
  int32_t condition_id;
  uint8_t data[236];
};
static_assert(sizeof(FastAccessSettings) == 240);

struct IMft0 : public IUnknown {
  STDMETHOD(UpdateDsp)(UINT uiPercentOfScreen) PURE;
  STDMETHOD(Enable)() PURE;
  STDMETHOD(Disable)() PURE;
  STDMETHOD(GetDspSetting)(UINT* puiPercentOfScreen, LONG* pIsEnabled) PURE;
  STDMETHOD(GetHistogram)(BYTE* histogram_before, BYTE* histogram_after) PURE;
  STDMETHOD(GetYAverage)(BYTE* YAvg_before, BYTE* YAvg_after) PURE;
  STDMETHOD(GetWDRParameters)(double* WDRParameters) PURE;
  STDMETHOD(ResetImageChangeState)(LONG ReadImage_Flag) PURE;
  STDMETHOD(GetImageChangeACK)(BYTE* Requect_ACK) PURE;
  STDMETHOD(SetFastAccessSettings)(BYTE* pSetting) PURE;
  STDMETHOD(ChangeZorvAEPowerLineFREQ)(int iPowerline_FREQ) PURE;

 protected:
  ~IMft0() = default;
};
// The same IID as IID_IMft0, for __uuidof and IID_PPV_ARGS.
__CRT_UUID_DECL(IMft0, 0x6B3E91D4, 0x2C7A, 0x4F58, 0x8E, 0x16, 0xA4, 0xD2, 0x5C, 0x0F, 0x73, 0xB9);
