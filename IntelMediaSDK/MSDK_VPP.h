// Denoise of YUY2 frames in place through one Media SDK video-processing session on Direct3D 11
// video memory: the frame goes up into a YUY2 surface, the video processor denoises it into an
// NV12 surface, and that comes back down into the caller's frame as YUY2.
#pragma once
#include <mfxvideo++.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

class CMSDKDevice;
class CMSDKFrameAllocator;

struct MSDKVppFrameConfig {
  mfxU32 Width;
  mfxU32 Height;
  mfxU16 CropX;
  mfxU16 CropY;
  mfxU16 CropW;
  mfxU16 CropH;
  mfxU32 FourCC;
  mfxU8 PicStruct;
};

// A filter state of 0 leaves the filter off; any other value names it in the do-use list, and
// kFilterWithParams also attaches its parameter buffer.
struct MSDKVppConfig {
  static constexpr mfxU32 kFilterWithParams = 7;
  MSDKVppFrameConfig In;
  MSDKVppFrameConfig Out;
  mfxU16 DenoiseFactor;
  mfxU32 Denoise;
  mfxU16 DetailFactor;
  mfxU32 Detail;
  mfxF64 Brightness;
  mfxF64 Contrast;
  mfxF64 Saturation;
  mfxF64 Hue;
  mfxU32 ProcAmp;
  mfxI32 Reserved;
  mfxIMPL Impl;
};

struct MSDKSession {
  std::unique_ptr<MFXVideoSession> session;  // the wrapper closes the session when destroyed
  std::unique_ptr<MFXVideoVPP> vpp;
};

struct MSDKFrames {
  std::unique_ptr<CMSDKFrameAllocator> allocator;
  std::unique_ptr<mfxFrameSurface1[]> inSurfaces;
  std::unique_ptr<mfxFrameSurface1[]> outSurfaces;
  mfxU16 inCount = 0;
  mfxU16 outCount = 0;
  mfxFrameAllocResponse inResponse{};
  mfxFrameAllocResponse outResponse{};
};

struct MSDKVppPipeline {
  mfxExtVPPDoUse doUse{};
  mfxU32 algList[3]{};
  mfxExtBuffer* extParam[4]{};
  mfxExtVPPProcAmp procAmp{};
  mfxExtVPPDetail detail{};
  mfxExtVPPDenoise denoise{};
};

class CMSDK_VPP {
 public:
  CMSDK_VPP();
  ~CMSDK_VPP();
  CMSDK_VPP(const CMSDK_VPP&) = delete;
  CMSDK_VPP& operator=(const CMSDK_VPP&) = delete;

  // 0 when the session is ready, else the negative status of the first failure (and the object
  // is released for good).
  int Init(int width, int height);
  // Denoises a YUY2 frame of the Init size, rows of pitch bytes, in place. 0 on success, else the
  // negative status; the frame is untouched unless the result was written back.
  int Process(unsigned char* frame, int pitch);

  // Attempts and wait of the search for a surface the SDK has let go of: about a minute.
  static constexpr int kFreeSurfaceRetries = 6001;
  static constexpr DWORD kFreeSurfaceWaitMs = 10;
  // The waits of that search. Tests drive it.
  std::function<void(DWORD)> m_fnSleep;

  const mfxVideoParam& VideoParams() const { return m_mfxVideoParams; }
  const MSDKVppConfig& Config() const { return m_Config; }

 private:
  mfxStatus InitParams();
  static mfxStatus FillVppParams(mfxVideoParam* params, const MSDKVppConfig& config);
  mfxStatus InitFiltersAndVPP();
  mfxStatus ConfigureFilters();
  mfxStatus InitVPP();
  mfxStatus InitSession();
  mfxStatus AllocFrames();
  mfxStatus AllocSurfaces(mfxFrameAllocRequest& request, const mfxFrameInfo& info, uint16_t copyFlags,
                          mfxFrameAllocResponse& response, std::unique_ptr<mfxFrameSurface1[]>& surfaces,
                          mfxU16& count);
  mfxStatus ResetVPP();
  mfxFrameSurface1* WaitForFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count);
  mfxStatus CopyFrameIn(mfxFrameSurface1& surface, const unsigned char* frame, int pitch);
  mfxStatus CopyFrameOut(mfxFrameSurface1& surface, unsigned char* frame, int pitch);
  void CloseSession();
  void Release();
  void FreeSurfaces();

  mfxU32 m_uWidth = 0;
  mfxU32 m_uHeight = 0;
  MSDKVppConfig m_Config{};
  MSDKSession m_Session;
  mfxVideoParam m_mfxVideoParams{};
  MSDKFrames m_Frames;
  MSDKVppPipeline m_Pipeline;
  mfxFrameSurface1* m_pInSurface = nullptr;
  mfxFrameSurface1* m_pOutSurface = nullptr;
  mfxSyncPoint m_SyncPoint = nullptr;
  std::shared_ptr<CMSDKDevice> m_pDevice;
};
