#include "MSDK_VPP.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FrameConvert.h"
#include "MSDKDevice.h"
#include "MSDKFrameAllocator.h"

namespace {

constexpr mfxU16 kIOPatternVideoMemory = MFX_IOPATTERN_IN_VIDEO_MEMORY | MFX_IOPATTERN_OUT_VIDEO_MEMORY;
constexpr mfxU32 kSyncWaitMs = 60000;

void PrintError(mfxStatus sts, int line) {
  std::printf("\nReturn on error: error code %d,\t%s\t%d\n\n", static_cast<int>(sts), "IntelMediaSDK\\MSDK_VPP", line);
}

// Every failing step prints one line and hands its status up.
#define MSDK_RETURN_ON_ERROR(sts) \
  do {                            \
    const mfxStatus sts_ = (sts); \
    if (sts_ < MFX_ERR_NONE) {    \
      PrintError(sts_, __LINE__); \
      return sts_;                \
    }                             \
  } while (0)

size_t SurfacePitch(const mfxFrameData& data) { return (static_cast<size_t>(data.PitchHigh) << 16) | data.PitchLow; }

void FillFrameInfo(mfxFrameInfo& info, const MSDKVppFrameConfig& side, mfxU16 chromaFormat) {
  info.FourCC = side.FourCC;
  // The video processor works on whole 16x16 blocks (32 lines tall for interlaced pictures).
  info.Width = static_cast<mfxU16>((side.Width + 15) & 0xFFF0);
  info.Height = static_cast<mfxU16>(side.PicStruct == MFX_PICSTRUCT_PROGRESSIVE ? (side.Height + 15) & 0xFFF0
                                                                                : (side.Height + 31) & 0xFFE0);
  info.CropX = side.CropX;
  info.CropY = side.CropY;
  info.CropW = side.CropW;
  info.CropH = side.CropH;
  info.FrameRateExtN = 30;
  info.FrameRateExtD = 1;
  info.PicStruct = side.PicStruct;
  info.ChromaFormat = chromaFormat;
}

template <class T>
void InitExtBuffer(T& buffer, mfxU32 id) {
  buffer.Header.BufferId = id;
  buffer.Header.BufferSz = sizeof(T);
}

}  // namespace

CMSDK_VPP::CMSDK_VPP() : m_pDevice(std::make_shared<CMSDKDevice>()) {
  m_fnSleep = [](DWORD ms) { Sleep(ms); };
}

CMSDK_VPP::~CMSDK_VPP() {
  Release();
  m_pDevice.reset();
}

int CMSDK_VPP::Init(int width, int height) {
  m_uWidth = static_cast<mfxU32>(width < 0 ? 0 : width);
  m_uHeight = static_cast<mfxU32>(height < 0 ? 0 : height);
  m_Config = MSDKVppConfig{};
  m_Config.In.FourCC = MFX_FOURCC_YUY2;
  m_Config.In.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  m_Config.Out.FourCC = MFX_FOURCC_NV12;
  m_Config.Out.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  m_Config.DenoiseFactor = 100;
  m_Config.Denoise = MSDKVppConfig::kFilterWithParams;
  m_Config.Contrast = 1.0;
  m_Config.Saturation = 1.0;
  m_Config.Reserved = -1;
  m_Config.Impl = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11;

  mfxStatus sts = InitParams();
  if (sts >= MFX_ERR_NONE) sts = InitFiltersAndVPP();
  if (sts < MFX_ERR_NONE) {
    // Whatever the failed step left open goes now, once; the object is not used again.
    Release();
    MSDK_RETURN_ON_ERROR(sts);
  }
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::InitParams() {
  for (MSDKVppFrameConfig* side : {&m_Config.In, &m_Config.Out}) {
    side->Width = m_uWidth;
    side->Height = m_uHeight;
    side->CropX = 0;
    side->CropY = 0;
    side->CropW = static_cast<mfxU16>(m_uWidth);
    side->CropH = static_cast<mfxU16>(m_uHeight);
  }
  MSDK_RETURN_ON_ERROR(FillVppParams(&m_mfxVideoParams, m_Config));
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::FillVppParams(mfxVideoParam* params, const MSDKVppConfig& config) {
  if (config.In.Width == 0 || config.In.Height == 0 || config.Out.Width == 0 || config.Out.Height == 0)
    return MFX_ERR_UNSUPPORTED;
  // Surface sizes are 16-bit; a larger frame has no surface to go into.
  if (config.In.Width > 0xFFF0 || config.In.Height > 0xFFE0 || config.Out.Width > 0xFFF0 || config.Out.Height > 0xFFE0)
    return MFX_ERR_UNSUPPORTED;
  std::memset(params, 0, sizeof *params);
  FillFrameInfo(params->vpp.In, config.In, MFX_CHROMAFORMAT_YUV422);
  FillFrameInfo(params->vpp.Out, config.Out, MFX_CHROMAFORMAT_YUV420);
  params->IOPattern = kIOPatternVideoMemory;
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::InitFiltersAndVPP() {
  MSDK_RETURN_ON_ERROR(ConfigureFilters());
  MSDK_RETURN_ON_ERROR(InitVPP());
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::ConfigureFilters() {
  MSDKVppPipeline& p = m_Pipeline;
  InitExtBuffer(p.doUse, MFX_EXTBUFF_VPP_DOUSE);
  p.doUse.NumAlg = 0;
  p.doUse.AlgList = nullptr;
  m_mfxVideoParams.NumExtParam = 0;
  m_mfxVideoParams.ExtParam = p.extParam;

  mfxU32 numAlg = 0;
  if (m_Config.Denoise != 0) p.algList[numAlg++] = MFX_EXTBUFF_VPP_DENOISE;
  if (m_Config.ProcAmp != 0) p.algList[numAlg++] = MFX_EXTBUFF_VPP_PROCAMP;
  if (m_Config.Detail != 0) p.algList[numAlg++] = MFX_EXTBUFF_VPP_DETAIL;
  if (numAlg != 0) {
    p.doUse.NumAlg = numAlg;
    p.doUse.AlgList = p.algList;
    p.extParam[m_mfxVideoParams.NumExtParam++] = &p.doUse.Header;
  }
  if (m_Config.Denoise == MSDKVppConfig::kFilterWithParams) {
    InitExtBuffer(p.denoise, MFX_EXTBUFF_VPP_DENOISE);
    p.denoise.DenoiseFactor = m_Config.DenoiseFactor;
    p.extParam[m_mfxVideoParams.NumExtParam++] = &p.denoise.Header;
  }
  if (m_Config.ProcAmp == MSDKVppConfig::kFilterWithParams) {
    InitExtBuffer(p.procAmp, MFX_EXTBUFF_VPP_PROCAMP);
    p.procAmp.Brightness = m_Config.Brightness;
    p.procAmp.Contrast = m_Config.Contrast;
    p.procAmp.Hue = m_Config.Hue;
    p.procAmp.Saturation = m_Config.Saturation;
    p.extParam[m_mfxVideoParams.NumExtParam++] = &p.procAmp.Header;
  }
  if (m_Config.Detail == MSDKVppConfig::kFilterWithParams) {
    InitExtBuffer(p.detail, MFX_EXTBUFF_VPP_DETAIL);
    p.detail.DetailFactor = m_Config.DetailFactor;
    p.extParam[m_mfxVideoParams.NumExtParam++] = &p.detail.Header;
  }
  if (m_mfxVideoParams.NumExtParam == 0) m_mfxVideoParams.ExtParam = nullptr;
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::InitVPP() {
  MSDK_RETURN_ON_ERROR(InitSession());
  MSDK_RETURN_ON_ERROR(AllocFrames());
  MSDK_RETURN_ON_ERROR(ResetVPP());
  return MFX_ERR_NONE;
}

void CMSDK_VPP::CloseSession() {
  m_Session.vpp.reset();
  // The wrapper closes its session when destroyed and then forgets it: one close per session.
  m_Session.session.reset();
}

mfxStatus CMSDK_VPP::InitSession() {
  CloseSession();
  m_Session.session = std::make_unique<MFXVideoSession>();
  mfxVersion version{};
  version.Major = 1;
  version.Minor = 3;
  const mfxStatus sts = m_Session.session->Init(m_Config.Impl, &version);
  if (sts < MFX_ERR_NONE) CloseSession();
  MSDK_RETURN_ON_ERROR(sts);
  m_Session.vpp = std::make_unique<MFXVideoVPP>(*m_Session.session);
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::AllocFrames() {
  if (!m_pDevice) return MFX_ERR_NOT_INITIALIZED;
  MFXVideoSession& session = *m_Session.session;
  mfxHDL device = nullptr;
  MSDK_RETURN_ON_ERROR(m_pDevice->Create(session, &device));
  MSDK_RETURN_ON_ERROR(session.SetHandle(MFX_HANDLE_D3D11_DEVICE, device));

  m_Frames.allocator = std::make_unique<CMSDKFrameAllocator>();
  mfxStatus sts = session.SetFrameAllocator(m_Frames.allocator.get());
  if (sts >= MFX_ERR_NONE) sts = m_Frames.allocator->SetDevice(m_pDevice->GetDevice(), m_pDevice->GetContext());
  mfxFrameAllocRequest requests[2]{};
  if (sts >= MFX_ERR_NONE) sts = m_Session.vpp->QueryIOSurf(&m_mfxVideoParams, requests);
  // The CPU writes the input frames and reads the output frames.
  if (sts >= MFX_ERR_NONE)
    sts = AllocSurfaces(requests[0], m_mfxVideoParams.vpp.In, MSDK_COPY_TO_TEXTURE_ON_UNLOCK, m_Frames.inResponse,
                        m_Frames.inSurfaces, m_Frames.inCount);
  if (sts >= MFX_ERR_NONE)
    sts = AllocSurfaces(requests[1], m_mfxVideoParams.vpp.Out, MSDK_COPY_TO_STAGING_ON_LOCK, m_Frames.outResponse,
                        m_Frames.outSurfaces, m_Frames.outCount);
  // On failure Init releases everything, closing the session before the allocator it holds goes.
  MSDK_RETURN_ON_ERROR(sts);
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::AllocSurfaces(mfxFrameAllocRequest& request, const mfxFrameInfo& info, uint16_t copyFlags,
                                   mfxFrameAllocResponse& response, std::unique_ptr<mfxFrameSurface1[]>& surfaces,
                                   mfxU16& count) {
  MSDK_RETURN_ON_ERROR(m_Frames.allocator->AllocFrames(&request, &response, copyFlags));
  surfaces.reset(new mfxFrameSurface1[response.NumFrameActual]());
  count = response.NumFrameActual;
  for (mfxU16 i = 0; i < count; ++i) {
    surfaces[i].Info = info;
    surfaces[i].Data.MemId = response.mids[i];
  }
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::ResetVPP() {
  const mfxStatus closed = m_Session.vpp->Close();
  if (closed != MFX_ERR_NOT_INITIALIZED) MSDK_RETURN_ON_ERROR(closed);
  MSDK_RETURN_ON_ERROR(m_Session.vpp->Init(&m_mfxVideoParams));
  return MFX_ERR_NONE;
}

mfxFrameSurface1* CMSDK_VPP::WaitForFreeSurface(mfxFrameSurface1* surfaces, mfxU16 count) {
  auto firstFree = [&]() -> mfxFrameSurface1* {
    for (mfxU16 i = 0; i < count; ++i)
      if (surfaces[i].Data.Locked == 0) return &surfaces[i];
    return nullptr;
  };
  mfxFrameSurface1* free = firstFree();
  for (int retry = 0; free == nullptr && retry < kFreeSurfaceRetries; ++retry) {
    m_fnSleep(kFreeSurfaceWaitMs);
    free = firstFree();
  }
  return free;
}

mfxStatus CMSDK_VPP::CopyFrameIn(mfxFrameSurface1& surface, const unsigned char* frame, int pitch) {
  CMSDKFrameAllocator& allocator = *m_Frames.allocator;
  MSDK_RETURN_ON_ERROR(allocator.LockFrame(surface.Data.MemId, &surface.Data));
  const size_t surfacePitch = SurfacePitch(surface.Data);
  const mfxFrameInfo& info = surface.Info;
  // YUY2 keeps two bytes a pixel; each row copies the frame's width, not its pitch, so that
  // padding on either side never runs past a row or the end of the surface.
  const size_t rowBytes = static_cast<size_t>(m_uWidth) * 2;
  mfxU8* dst = surface.Data.Y + info.CropY * surfacePitch + info.CropX * 2u;
  for (mfxU32 y = 0; y < m_uHeight; ++y)
    std::memcpy(dst + y * surfacePitch, frame + static_cast<ptrdiff_t>(y) * pitch, rowBytes);
  MSDK_RETURN_ON_ERROR(allocator.UnlockFrame(surface.Data.MemId, &surface.Data));
  return MFX_ERR_NONE;
}

mfxStatus CMSDK_VPP::CopyFrameOut(mfxFrameSurface1& surface, unsigned char* frame, int pitch) {
  CMSDKFrameAllocator& allocator = *m_Frames.allocator;
  MSDK_RETURN_ON_ERROR(allocator.LockFrame(surface.Data.MemId, &surface.Data));
  const size_t surfacePitch = SurfacePitch(surface.Data);
  const mfxFrameInfo& info = surface.Info;
  // The chroma plane starts where the surface says, below the whole (aligned) luma plane.
  const mfxU8* y = surface.Data.Y + info.CropY * surfacePitch + info.CropX;
  const mfxU8* uv = surface.Data.UV + (info.CropY / 2) * surfacePitch + (info.CropX & ~1u);
  ConvertNV12ToYUY2(frame, pitch, y, uv, static_cast<int32_t>(surfacePitch), static_cast<int32_t>(m_uWidth),
                    static_cast<int32_t>(m_uHeight));
  MSDK_RETURN_ON_ERROR(allocator.UnlockFrame(surface.Data.MemId, &surface.Data));
  return MFX_ERR_NONE;
}

int CMSDK_VPP::Process(unsigned char* frame, int pitch) {
  if (!m_Session.vpp || !m_Frames.allocator) MSDK_RETURN_ON_ERROR(MFX_ERR_NOT_INITIALIZED);
  if (frame == nullptr) MSDK_RETURN_ON_ERROR(MFX_ERR_NULL_PTR);
  if (static_cast<size_t>(std::abs(pitch)) < static_cast<size_t>(m_uWidth) * 2)
    MSDK_RETURN_ON_ERROR(MFX_ERR_UNSUPPORTED);

  m_pInSurface = WaitForFreeSurface(m_Frames.inSurfaces.get(), m_Frames.inCount);
  if (m_pInSurface == nullptr) MSDK_RETURN_ON_ERROR(MFX_ERR_NOT_ENOUGH_BUFFER);
  MSDK_RETURN_ON_ERROR(CopyFrameIn(*m_pInSurface, frame, pitch));

  m_pOutSurface = WaitForFreeSurface(m_Frames.outSurfaces.get(), m_Frames.outCount);
  if (m_pOutSurface == nullptr) MSDK_RETURN_ON_ERROR(MFX_ERR_NOT_ENOUGH_BUFFER);
  MSDK_RETURN_ON_ERROR(m_Session.vpp->RunFrameVPPAsync(m_pInSurface, m_pOutSurface, nullptr, &m_SyncPoint));
  MSDK_RETURN_ON_ERROR(m_Session.session->SyncOperation(m_SyncPoint, kSyncWaitMs));

  MSDK_RETURN_ON_ERROR(CopyFrameOut(*m_pOutSurface, frame, pitch));
  return MFX_ERR_NONE;
}

void CMSDK_VPP::Release() {
  CloseSession();
  FreeSurfaces();
}

void CMSDK_VPP::FreeSurfaces() {
  m_Frames.inSurfaces.reset();
  m_Frames.outSurfaces.reset();
  m_Frames.inCount = 0;
  m_Frames.outCount = 0;
  m_pInSurface = nullptr;
  m_pOutSurface = nullptr;
  if (m_Frames.allocator) {
    m_Frames.allocator->FreeFrames(&m_Frames.inResponse);
    m_Frames.allocator->FreeFrames(&m_Frames.outResponse);
    m_Frames.allocator->ReleaseDevice();
    m_Frames.allocator.reset();
  }
  m_pDevice.reset();
}
