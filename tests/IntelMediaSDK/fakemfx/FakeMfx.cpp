#include "FakeMfx.h"

#include <d3d11.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

struct _mfxSession {
  mfxIMPL impl = 0;
  mfxHandleType handleType{};
  mfxHDL handle = nullptr;
  mfxFrameAllocator* allocator = nullptr;
  bool vppReady = false;
  mfxVideoParam params{};
  int nextSync = 1;
  std::map<mfxSyncPoint, std::pair<mfxFrameSurface1*, mfxFrameSurface1*>> pending;
  // The processor's own CPU-visible copies of the input and output textures, made on the first
  // frame and kept, as a runtime keeps its working memory.
  ID3D11Texture2D* inStage = nullptr;
  ID3D11Texture2D* outStage = nullptr;
  void ReleaseStaging() {
    if (inStage) inStage->Release();
    if (outStage) outStage->Release();
    inStage = outStage = nullptr;
  }
};

namespace {

struct State {
  std::mutex mutex;
  std::vector<fakemfx::Call> calls;
  std::map<std::string, mfxStatus> results;
  std::set<mfxSession> open;
  // Closed sessions are kept until Reset so a second close of one is recognised, not reused.
  std::vector<std::unique_ptr<_mfxSession>> sessions;
  int closesOfOpen = 0;
  int closesOfClosed = 0;
  mfxIMPL queryImpl = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11;
  mfxStatus queryStatus = MFX_ERR_NONE;
  mfxU16 inCount = 4;
  mfxU16 outCount = 4;
  bool holdSurfaces = false;
  uint8_t lumaXor = 0;
  mfxIMPL lastImpl = 0;
  mfxVersion lastVersion{};
  mfxHandleType lastHandleType{};
  mfxHDL lastHandle = nullptr;
  mfxFrameAllocator* allocator = nullptr;
  std::vector<mfxFrameAllocRequest> requests;
  fakemfx::InitRecord vppInit;
  int frames = 0;
};

State& S() {
  static State s;
  return s;
}

// Records the call; true with *sts set when the test chose its result.
bool Enter(const char* name, mfxSession session, mfxStatus* sts) {
  State& s = S();
  s.calls.push_back({name, session});
  auto it = s.results.find(name);
  if (it == s.results.end()) return false;
  *sts = it->second;
  return true;
}

bool IsOpen(mfxSession session) { return session != nullptr && S().open.count(session) != 0; }

#define FAKE_ENTER(name, session)                       \
  std::lock_guard lock_(S().mutex);                     \
  {                                                     \
    mfxStatus chosen_;                                  \
    if (Enter(name, session, &chosen_)) return chosen_; \
  }                                                     \
  if (!IsOpen(session)) return MFX_ERR_INVALID_HANDLE

// The processor's work on the textures behind the allocator: the YUY2 input surface becomes the
// NV12 output surface, chroma from the even row of each pair, luma XORed with the test's value.
mfxStatus RunPassThrough(_mfxSession& session, mfxFrameSurface1& in, mfxFrameSurface1& out) {
  if (session.allocator == nullptr || session.handle == nullptr) return MFX_ERR_NOT_INITIALIZED;
  mfxHDLPair inHdl{}, outHdl{};
  mfxFrameAllocator& a = *session.allocator;
  if (a.GetHDL(a.pthis, in.Data.MemId, reinterpret_cast<mfxHDL*>(&inHdl)) < 0 ||
      a.GetHDL(a.pthis, out.Data.MemId, reinterpret_cast<mfxHDL*>(&outHdl)) < 0)
    return MFX_ERR_INVALID_HANDLE;
  auto* device = static_cast<ID3D11Device*>(session.handle);
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  auto* inTex = static_cast<ID3D11Texture2D*>(inHdl.first);
  auto* outTex = static_cast<ID3D11Texture2D*>(outHdl.first);

  D3D11_TEXTURE2D_DESC inDesc{}, outDesc{};
  inTex->GetDesc(&inDesc);
  outTex->GetDesc(&outDesc);
  for (D3D11_TEXTURE2D_DESC* d : {&inDesc, &outDesc}) {
    d->Usage = D3D11_USAGE_STAGING;
    d->BindFlags = 0;
    d->CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    d->MiscFlags = 0;
  }
  if (session.inStage == nullptr && FAILED(device->CreateTexture2D(&inDesc, nullptr, &session.inStage)))
    session.inStage = nullptr;
  if (session.outStage == nullptr && FAILED(device->CreateTexture2D(&outDesc, nullptr, &session.outStage)))
    session.outStage = nullptr;
  ID3D11Texture2D* inStage = session.inStage;
  ID3D11Texture2D* outStage = session.outStage;
  mfxStatus sts = MFX_ERR_DEVICE_FAILED;
  if (inStage != nullptr && outStage != nullptr) {
    context->CopyResource(inStage, inTex);
    D3D11_MAPPED_SUBRESOURCE src{}, dst{};
    if (SUCCEEDED(context->Map(inStage, 0, D3D11_MAP_READ, 0, &src))) {
      if (SUCCEEDED(context->Map(outStage, 0, D3D11_MAP_WRITE, 0, &dst))) {
        const uint8_t lumaXor = S().lumaXor;
        const mfxFrameInfo& ii = in.Info;
        const mfxFrameInfo& oi = out.Info;
        const int w = std::min(ii.CropW, oi.CropW), h = std::min(ii.CropH, oi.CropH);
        auto* dstY = static_cast<uint8_t*>(dst.pData);
        uint8_t* dstUV = dstY + static_cast<size_t>(outDesc.Height) * dst.RowPitch;
        for (int y = 0; y < h; ++y) {
          const uint8_t* s =
              static_cast<const uint8_t*>(src.pData) + (ii.CropY + y) * size_t{src.RowPitch} + ii.CropX * 2;
          uint8_t* dy = dstY + (oi.CropY + y) * size_t{dst.RowPitch} + oi.CropX;
          uint8_t* duv = dstUV + ((oi.CropY + y) / 2) * size_t{dst.RowPitch} + oi.CropX;
          // YUY2 bytes alternate luma and chroma, and the chroma bytes in order are NV12's U, V.
          for (int x = 0; x < w; ++x) dy[x] = s[2 * x] ^ lumaXor;
          if (y % 2 == 0)
            for (int x = 0; x < (w & ~1); ++x) duv[x] = s[2 * x + 1];
        }
        context->Unmap(outStage, 0);
        context->CopyResource(outTex, outStage);
        sts = MFX_ERR_NONE;
      }
      context->Unmap(inStage, 0);
    }
  }
  context->Release();
  return sts;
}

void CopyExtBuffers(const mfxVideoParam& par, fakemfx::InitRecord& rec) {
  for (mfxU16 i = 0; i < par.NumExtParam; ++i) {
    const mfxExtBuffer* b = par.ExtParam[i];
    rec.extBufferIds.push_back(b->BufferId);
    rec.extBufferSizes.push_back(b->BufferSz);
    if (b->BufferId == MFX_EXTBUFF_VPP_DOUSE) {
      auto* du = reinterpret_cast<const mfxExtVPPDoUse*>(b);
      rec.doUseAlgs.assign(du->AlgList, du->AlgList + du->NumAlg);
    } else if (b->BufferId == MFX_EXTBUFF_VPP_DENOISE) {
      rec.denoiseFactor = reinterpret_cast<const mfxExtVPPDenoise*>(b)->DenoiseFactor;
    }
  }
}

}  // namespace

extern "C" {

mfxStatus MFXInit(mfxIMPL impl, mfxVersion* ver, mfxSession* session) {
  std::lock_guard lock(S().mutex);
  mfxStatus chosen;
  if (Enter("MFXInit", nullptr, &chosen)) return chosen;
  if (session == nullptr) return MFX_ERR_NULL_PTR;
  State& s = S();
  s.lastImpl = impl;
  s.lastVersion = ver != nullptr ? *ver : mfxVersion{};
  s.sessions.push_back(std::make_unique<_mfxSession>());
  s.sessions.back()->impl = impl;
  *session = s.sessions.back().get();
  s.open.insert(*session);
  s.calls.back().session = *session;
  return MFX_ERR_NONE;
}

mfxStatus MFXClose(mfxSession session) {
  std::lock_guard lock(S().mutex);
  mfxStatus chosen;
  if (Enter("MFXClose", session, &chosen)) return chosen;
  State& s = S();
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (!IsOpen(session)) {
    ++s.closesOfClosed;
    return MFX_ERR_INVALID_HANDLE;
  }
  ++s.closesOfOpen;
  session->ReleaseStaging();
  s.open.erase(session);
  return MFX_ERR_NONE;
}

mfxStatus MFXQueryIMPL(mfxSession session, mfxIMPL* impl) {
  FAKE_ENTER("MFXQueryIMPL", session);
  if (impl == nullptr) return MFX_ERR_NULL_PTR;
  if (S().queryStatus == MFX_ERR_NONE) *impl = S().queryImpl;
  return S().queryStatus;
}

mfxStatus MFXVideoCORE_SetHandle(mfxSession session, mfxHandleType type, mfxHDL hdl) {
  FAKE_ENTER("MFXVideoCORE_SetHandle", session);
  if (hdl == nullptr) return MFX_ERR_NULL_PTR;
  if (type != MFX_HANDLE_D3D11_DEVICE) return MFX_ERR_UNSUPPORTED;
  session->handleType = type;
  session->handle = hdl;
  S().lastHandleType = type;
  S().lastHandle = hdl;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SetFrameAllocator(mfxSession session, mfxFrameAllocator* allocator) {
  FAKE_ENTER("MFXVideoCORE_SetFrameAllocator", session);
  session->allocator = allocator;
  S().allocator = allocator;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPP_QueryIOSurf(mfxSession session, mfxVideoParam* par, mfxFrameAllocRequest request[2]) {
  FAKE_ENTER("MFXVideoVPP_QueryIOSurf", session);
  if (par == nullptr || request == nullptr) return MFX_ERR_NULL_PTR;
  State& s = S();
  request[0] = mfxFrameAllocRequest{};
  request[0].Info = par->vpp.In;
  request[0].Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
  request[0].NumFrameMin = request[0].NumFrameSuggested = s.inCount;
  request[1] = mfxFrameAllocRequest{};
  request[1].Info = par->vpp.Out;
  request[1].Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET;
  request[1].NumFrameMin = request[1].NumFrameSuggested = s.outCount;
  s.requests.assign(request, request + 2);
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPP_Init(mfxSession session, mfxVideoParam* par) {
  FAKE_ENTER("MFXVideoVPP_Init", session);
  if (par == nullptr) return MFX_ERR_NULL_PTR;
  if (session->vppReady) return MFX_ERR_UNDEFINED_BEHAVIOR;
  // Video memory on both sides needs the program's device and allocator first.
  if ((par->IOPattern & MFX_IOPATTERN_IN_VIDEO_MEMORY) && (session->allocator == nullptr || session->handle == nullptr))
    return MFX_ERR_INVALID_VIDEO_PARAM;
  State& s = S();
  s.vppInit = fakemfx::InitRecord{};
  s.vppInit.params = *par;
  CopyExtBuffers(*par, s.vppInit);
  s.vppInit.params.ExtParam = nullptr;
  session->params = *par;
  session->vppReady = true;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPP_Close(mfxSession session) {
  FAKE_ENTER("MFXVideoVPP_Close", session);
  if (!session->vppReady) return MFX_ERR_NOT_INITIALIZED;
  session->vppReady = false;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoVPP_RunFrameVPPAsync(mfxSession session, mfxFrameSurface1* in, mfxFrameSurface1* out,
                                       mfxExtVppAuxData* aux, mfxSyncPoint* syncp) {
  FAKE_ENTER("MFXVideoVPP_RunFrameVPPAsync", session);
  if (!session->vppReady) return MFX_ERR_NOT_INITIALIZED;
  if (in == nullptr || out == nullptr || syncp == nullptr) return MFX_ERR_NULL_PTR;
  if (in->Data.Locked != 0 || out->Data.Locked != 0) return MFX_ERR_UNDEFINED_BEHAVIOR;
  const mfxStatus sts = RunPassThrough(*session, *in, *out);
  if (sts < MFX_ERR_NONE) return sts;
  ++in->Data.Locked;
  ++out->Data.Locked;
  *syncp = reinterpret_cast<mfxSyncPoint>(static_cast<intptr_t>(session->nextSync++));
  session->pending[*syncp] = {in, out};
  ++S().frames;
  return MFX_ERR_NONE;
}

mfxStatus MFXVideoCORE_SyncOperation(mfxSession session, mfxSyncPoint syncp, mfxU32 wait) {
  FAKE_ENTER("MFXVideoCORE_SyncOperation", session);
  auto it = session->pending.find(syncp);
  if (it == session->pending.end()) return MFX_ERR_NULL_PTR;
  if (!S().holdSurfaces) {
    --it->second.first->Data.Locked;
    --it->second.second->Data.Locked;
  }
  session->pending.erase(it);
  return MFX_ERR_NONE;
}

// The rest of the dispatcher's functions that the SDK's C++ wrappers reach through their
// virtual methods; the denoise step never calls them.
#define FAKE_UNSUPPORTED(name, ...)                    \
  mfxStatus name(__VA_ARGS__) {                        \
    std::lock_guard lock(S().mutex);                   \
    mfxStatus chosen;                                  \
    if (Enter(#name, nullptr, &chosen)) return chosen; \
    return MFX_ERR_UNSUPPORTED;                        \
  }

FAKE_UNSUPPORTED(MFXInitEx, mfxInitParam, mfxSession*)
FAKE_UNSUPPORTED(MFXQueryVersion, mfxSession, mfxVersion*)
FAKE_UNSUPPORTED(MFXJoinSession, mfxSession, mfxSession)
FAKE_UNSUPPORTED(MFXDisjoinSession, mfxSession)
FAKE_UNSUPPORTED(MFXCloneSession, mfxSession, mfxSession*)
FAKE_UNSUPPORTED(MFXSetPriority, mfxSession, mfxPriority)
FAKE_UNSUPPORTED(MFXGetPriority, mfxSession, mfxPriority*)
FAKE_UNSUPPORTED(MFXDoWork, mfxSession)
FAKE_UNSUPPORTED(MFXVideoCORE_SetBufferAllocator, mfxSession, mfxBufferAllocator*)
FAKE_UNSUPPORTED(MFXVideoCORE_GetHandle, mfxSession, mfxHandleType, mfxHDL*)
FAKE_UNSUPPORTED(MFXVideoCORE_QueryPlatform, mfxSession, mfxPlatform*)
FAKE_UNSUPPORTED(MFXVideoVPP_Query, mfxSession, mfxVideoParam*, mfxVideoParam*)
FAKE_UNSUPPORTED(MFXVideoVPP_Reset, mfxSession, mfxVideoParam*)
FAKE_UNSUPPORTED(MFXVideoVPP_GetVideoParam, mfxSession, mfxVideoParam*)
FAKE_UNSUPPORTED(MFXVideoVPP_GetVPPStat, mfxSession, mfxVPPStat*)
FAKE_UNSUPPORTED(MFXVideoVPP_RunFrameVPPAsyncEx, mfxSession, mfxFrameSurface1*, mfxFrameSurface1*, mfxFrameSurface1**,
                 mfxSyncPoint*)

}  // extern "C"

namespace fakemfx {

void Reset() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
  s.results.clear();
  s.open.clear();
  s.sessions.clear();
  s.closesOfOpen = s.closesOfClosed = 0;
  s.queryImpl = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11;
  s.queryStatus = MFX_ERR_NONE;
  s.inCount = s.outCount = 4;
  s.holdSurfaces = false;
  s.lumaXor = 0;
  s.lastImpl = 0;
  s.lastVersion = {};
  s.lastHandleType = {};
  s.lastHandle = nullptr;
  s.allocator = nullptr;
  s.requests.clear();
  s.vppInit = {};
  s.frames = 0;
}

std::vector<Call> Calls() {
  std::lock_guard lock(S().mutex);
  return S().calls;
}

int CountOf(const std::string& name) {
  std::lock_guard lock(S().mutex);
  return static_cast<int>(
      std::count_if(S().calls.begin(), S().calls.end(), [&](const Call& c) { return c.name == name; }));
}

int ClosesOfOpenSessions() {
  std::lock_guard lock(S().mutex);
  return S().closesOfOpen;
}

int ClosesOfClosedSessions() {
  std::lock_guard lock(S().mutex);
  return S().closesOfClosed;
}

void SetResult(const std::string& name, mfxStatus sts) {
  std::lock_guard lock(S().mutex);
  S().results[name] = sts;
}

void ClearResult(const std::string& name) {
  std::lock_guard lock(S().mutex);
  S().results.erase(name);
}

void SetQueryIMPL(mfxIMPL impl, mfxStatus sts) {
  std::lock_guard lock(S().mutex);
  S().queryImpl = impl;
  S().queryStatus = sts;
}

void SetSurfaceCounts(mfxU16 in, mfxU16 out) {
  std::lock_guard lock(S().mutex);
  S().inCount = in;
  S().outCount = out;
}

void SetHoldSurfaces(bool hold) {
  std::lock_guard lock(S().mutex);
  S().holdSurfaces = hold;
}

void SetLumaXor(uint8_t value) {
  std::lock_guard lock(S().mutex);
  S().lumaXor = value;
}

#define FAKE_GETTER(type, name, member) \
  type name() {                         \
    std::lock_guard lock(S().mutex);    \
    return S().member;                  \
  }
FAKE_GETTER(mfxIMPL, LastInitImpl, lastImpl)
FAKE_GETTER(mfxVersion, LastInitVersion, lastVersion)
FAKE_GETTER(mfxHandleType, LastHandleType, lastHandleType)
FAKE_GETTER(mfxHDL, LastHandle, lastHandle)
FAKE_GETTER(mfxFrameAllocator*, Allocator, allocator)
FAKE_GETTER(std::vector<mfxFrameAllocRequest>, LastRequests, requests)
FAKE_GETTER(InitRecord, LastVppInit, vppInit)
FAKE_GETTER(int, FramesProcessed, frames)

}  // namespace fakemfx
