// CMSDKDevice and CMSDKFrameAllocator on the platform's Direct3D 11, with the test Media SDK
// answering the session calls the device makes.
#include <d3d10.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BusyContext.h"
#include "FailingDevice.h"
#include "FakeMfx.h"
#include "MSDKDevice.h"
#include "MSDKFrameAllocator.h"

namespace {

ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// A session of the test SDK whose implementation answers as the test sets it.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fakemfx::Reset();
    mfxVersion version{{3, 1}};
    ASSERT_EQ(MFXInit(MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_D3D11, &version, &m_session), MFX_ERR_NONE);
  }
  void TearDown() override { MFXClose(m_session); }
  mfxSession m_session = nullptr;
};

// The adapters the layer offers here, each named once on the test's output.
UINT AdapterCount() {
  IDXGIFactory2* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) return 0;
  UINT n = 0;
  for (IDXGIAdapter* a = nullptr; SUCCEEDED(factory->EnumAdapters(n, &a)); ++n) {
    DXGI_ADAPTER_DESC desc{};
    a->GetDesc(&desc);
    std::string name;
    for (const WCHAR* c = desc.Description; *c != 0 && c < desc.Description + 128; ++c) name += static_cast<char>(*c);
    std::printf("Direct3D 11 adapter %u: %s\n", n, name.c_str());
    a->Release();
  }
  factory->Release();
  return n;
}

using MSDKDeviceTest = SessionFixture;

TEST_F(MSDKDeviceTest, CreateOpensAMultithreadProtectedDeviceAndHandsItOut) {
  CMSDKDevice device;
  EXPECT_EQ(device.GetDevice(), nullptr);
  mfxHDL handle = nullptr;
  ASSERT_EQ(device.Create(m_session, &handle), MFX_ERR_NONE);
  ID3D11Device* d = device.GetDevice();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(handle, d);
  ID3D11DeviceContext* context = device.GetContext();
  ASSERT_NE(context, nullptr);
  ID3D10Multithread* mt = nullptr;
  ASSERT_EQ(context->QueryInterface(__uuidof(ID3D10Multithread), reinterpret_cast<void**>(&mt)), S_OK);
  EXPECT_TRUE(mt->GetMultithreadProtected());
  mt->Release();
  context->Release();
  d->Release();
}

struct AdapterCase {
  mfxIMPL impl;
  UINT adapter;
  friend void PrintTo(const AdapterCase& c, std::ostream* os) { *os << "impl 0x" << std::hex << c.impl; }
};

class MSDKDeviceAdapters : public SessionFixture, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(MSDKDeviceAdapters, TheImplementationNamesTheAdapter) {
  const AdapterCase c = GetParam();
  const UINT adapters = AdapterCount();
  fakemfx::SetQueryIMPL(c.impl, MFX_ERR_NONE);
  std::vector<std::string> lines;
  auto previous = win32::SetDebugOutputReceiver([&](const char* text) { lines.emplace_back(text); });
  CMSDKDevice device;
  mfxHDL handle = nullptr;
  const mfxStatus sts = device.Create(m_session, &handle);
  win32::SetDebugOutputReceiver(std::move(previous));
  if (c.adapter < adapters) {
    EXPECT_EQ(sts, MFX_ERR_NONE);
  } else {
    // No such adapter on this machine: the device fails the way a missing adapter does.
    EXPECT_EQ(sts, MFX_ERR_DEVICE_FAILED);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("GetIntelDeviceAdapterHandle Failed 80004005", 0), 0u) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(BaseTypes, MSDKDeviceAdapters,
                         ::testing::Values(AdapterCase{MFX_IMPL_HARDWARE | MFX_IMPL_VIA_D3D11, 0},
                                           AdapterCase{MFX_IMPL_HARDWARE_ANY, 0}, AdapterCase{MFX_IMPL_SOFTWARE, 0},
                                           AdapterCase{MFX_IMPL_HARDWARE2 | MFX_IMPL_VIA_D3D11, 1},
                                           AdapterCase{MFX_IMPL_HARDWARE3, 2}, AdapterCase{MFX_IMPL_HARDWARE4, 3}));

TEST_F(MSDKDeviceTest, AFailedImplementationQueryOpensNoDevice) {
  // The query's answer is only read when the query succeeded.
  fakemfx::SetQueryIMPL(MFX_IMPL_HARDWARE, MFX_ERR_INVALID_HANDLE);
  std::vector<std::string> lines;
  auto previous = win32::SetDebugOutputReceiver([&](const char* text) { lines.emplace_back(text); });
  CMSDKDevice device;
  mfxHDL handle = nullptr;
  EXPECT_EQ(device.Create(m_session, &handle), MFX_ERR_DEVICE_FAILED);
  win32::SetDebugOutputReceiver(std::move(previous));
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(device.GetDevice(), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("GetIntelDeviceAdapterHandle Failed 80004005", 0), 0u);
}

class MSDKFrameAllocatorTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    mfxHDL handle = nullptr;
    ASSERT_EQ(m_device.Create(m_session, &handle), MFX_ERR_NONE);
    m_d3d = m_device.GetDevice();
    m_context = m_device.GetContext();
    ASSERT_EQ(m_allocator.SetDevice(m_device.GetDevice(), m_device.GetContext()), MFX_ERR_NONE);
  }
  void TearDown() override {
    m_context->Release();
    m_d3d->Release();
    SessionFixture::TearDown();
  }

  static mfxFrameAllocRequest Request(mfxU32 fourcc, mfxU16 width, mfxU16 height, mfxU16 type, mfxU16 count) {
    mfxFrameAllocRequest r{};
    r.Info.FourCC = fourcc;
    r.Info.Width = width;
    r.Info.Height = height;
    r.Info.CropW = width;
    r.Info.CropH = height;
    r.Type = type;
    r.NumFrameMin = r.NumFrameSuggested = count;
    return r;
  }

  ID3D11Texture2D* TextureOf(mfxMemId mid) {
    mfxHDLPair pair{};
    EXPECT_EQ(m_allocator.GetHDL(m_allocator.pthis, mid, reinterpret_cast<mfxHDL*>(&pair)), MFX_ERR_NONE);
    EXPECT_EQ(pair.second, nullptr);
    return static_cast<ID3D11Texture2D*>(pair.first);
  }

  // Reads or writes a video texture the way the SDK's runtime would, through a staging copy.
  void WriteTexture(ID3D11Texture2D* texture, size_t bytes, uint8_t seed) {
    ID3D11Texture2D* stage = Staging(texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(m_context->Map(stage, 0, D3D11_MAP_WRITE, 0, &m), S_OK);
    for (size_t i = 0; i < bytes; ++i) static_cast<uint8_t*>(m.pData)[i] = static_cast<uint8_t>(seed + i * 13);
    m_context->Unmap(stage, 0);
    m_context->CopyResource(texture, stage);
    stage->Release();
  }
  std::vector<uint8_t> ReadTexture(ID3D11Texture2D* texture, size_t bytes) {
    ID3D11Texture2D* stage = Staging(texture);
    m_context->CopyResource(stage, texture);
    D3D11_MAPPED_SUBRESOURCE m{};
    std::vector<uint8_t> out;
    if (m_context->Map(stage, 0, D3D11_MAP_READ, 0, &m) == S_OK) {
      out.assign(static_cast<uint8_t*>(m.pData), static_cast<uint8_t*>(m.pData) + bytes);
      m_context->Unmap(stage, 0);
    }
    stage->Release();
    return out;
  }
  ID3D11Texture2D* Staging(ID3D11Texture2D* texture) {
    D3D11_TEXTURE2D_DESC d{};
    texture->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    ID3D11Texture2D* stage = nullptr;
    EXPECT_EQ(m_d3d->CreateTexture2D(&d, nullptr, &stage), S_OK);
    return stage;
  }

  CMSDKDevice m_device;
  ID3D11Device* m_d3d = nullptr;
  ID3D11DeviceContext* m_context = nullptr;
  CMSDKFrameAllocator m_allocator;
};

TEST_F(MSDKFrameAllocatorTest, Yuy2InputFramesAreDecoderTexturesThatUnlockUploads) {
  const mfxU16 type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPIN | MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
  mfxFrameAllocRequest request = Request(MFX_FOURCC_YUY2, 1920, 1088, type, 2);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response, MSDK_COPY_TO_TEXTURE_ON_UNLOCK), MFX_ERR_NONE);
  EXPECT_EQ(request.Type, type);
  ASSERT_EQ(response.NumFrameActual, 2);

  ID3D11Texture2D* texture = TextureOf(response.mids[1]);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_YUY2);
  EXPECT_EQ(desc.Width, 1920u);
  EXPECT_EQ(desc.Height, 1088u);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_DECODER));
  EXPECT_EQ(desc.CPUAccessFlags, 0u);

  mfxFrameData data{};
  ASSERT_EQ(m_allocator.Lock(m_allocator.pthis, response.mids[1], &data), MFX_ERR_NONE);
  const size_t pitch = (size_t{data.PitchHigh} << 16) | data.PitchLow;
  ASSERT_GE(pitch, 3840u);
  EXPECT_EQ(data.U, data.Y + 1);
  EXPECT_EQ(data.V, data.Y + 3);
  for (size_t i = 0; i < pitch * 1088; ++i) data.Y[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> written(data.Y, data.Y + pitch * 1088);
  ASSERT_EQ(m_allocator.Unlock(m_allocator.pthis, response.mids[1], &data), MFX_ERR_NONE);
  EXPECT_EQ(data.Y, nullptr);
  EXPECT_EQ(data.PitchLow, 0);
  EXPECT_EQ(ReadTexture(texture, written.size()), written);
  EXPECT_EQ(m_allocator.Free(m_allocator.pthis, &response), MFX_ERR_NONE);
  EXPECT_EQ(response.mids, nullptr);
}

TEST_F(MSDKFrameAllocatorTest, Nv12OutputFramesAreRenderTargetsThatLockDownloads) {
  const mfxU16 type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_VPPOUT | MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET;
  mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 1920, 1088, type, 1);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response, MSDK_COPY_TO_STAGING_ON_LOCK), MFX_ERR_NONE);
  ID3D11Texture2D* texture = TextureOf(response.mids[0]);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
  EXPECT_EQ(desc.BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET));

  D3D11_MAPPED_SUBRESOURCE probe{};
  {
    ID3D11Texture2D* stage = Staging(texture);
    ASSERT_EQ(m_context->Map(stage, 0, D3D11_MAP_READ, 0, &probe), S_OK);
    m_context->Unmap(stage, 0);
    stage->Release();
  }
  const size_t bytes = size_t{probe.RowPitch} * 1088 * 3 / 2;
  WriteTexture(texture, bytes, 5);
  mfxFrameData data{};
  ASSERT_EQ(m_allocator.Lock(m_allocator.pthis, response.mids[0], &data), MFX_ERR_NONE);
  const size_t pitch = (size_t{data.PitchHigh} << 16) | data.PitchLow;
  // The chroma plane lies below the whole texture, not below the picture's 1080 rows.
  EXPECT_EQ(data.UV, data.Y + 1088 * pitch);
  EXPECT_EQ(data.V, data.UV + 1);
  EXPECT_EQ(std::vector<uint8_t>(data.Y, data.Y + bytes), ReadTexture(texture, bytes));
  EXPECT_EQ(m_allocator.Unlock(m_allocator.pthis, response.mids[0], &data), MFX_ERR_NONE);
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);
}

struct BindCase {
  const char* name;
  mfxU32 fourcc;
  mfxU16 type;
  UINT bind;
  DXGI_FORMAT format;
  friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }
};

class MSDKFrameAllocatorBinds : public MSDKFrameAllocatorTest, public ::testing::WithParamInterface<BindCase> {};

TEST_P(MSDKFrameAllocatorBinds, BindFlagsFollowTheRequestAndFormat) {
  const BindCase c = GetParam();
  mfxFrameAllocRequest request = Request(c.fourcc, 64, 32, c.type, 1);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
  D3D11_TEXTURE2D_DESC desc{};
  TextureOf(response.mids[0])->GetDesc(&desc);
  EXPECT_EQ(desc.Format, c.format);
  EXPECT_EQ(desc.BindFlags, c.bind);
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MSDKFrameAllocatorBinds,
    ::testing::Values(
        BindCase{"Rgb4VppIn", MFX_FOURCC_RGB4, MFX_MEMTYPE_FROM_VPPIN, D3D11_BIND_RENDER_TARGET,
                 DXGI_FORMAT_B8G8R8A8_UNORM},
        BindCase{"Nv12VppIn", MFX_FOURCC_NV12, MFX_MEMTYPE_FROM_VPPIN, D3D11_BIND_DECODER, DXGI_FORMAT_NV12},
        BindCase{"Nv12ProcessorTarget", MFX_FOURCC_NV12, MFX_MEMTYPE_VIDEO_MEMORY_PROCESSOR_TARGET,
                 D3D11_BIND_RENDER_TARGET, DXGI_FORMAT_NV12},
        BindCase{"Nv12Decoder", MFX_FOURCC_NV12, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET, D3D11_BIND_DECODER,
                 DXGI_FORMAT_NV12},
        BindCase{"P8Texture", MFX_FOURCC_P8_TEXTURE, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET, 0, DXGI_FORMAT_P8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MSDKFrameAllocatorTest, EveryP8FrameHasItsOwnBufferToLock) {
  mfxFrameAllocRequest request = Request(MFX_FOURCC_P8, 256, 16, MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET, 3);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
  ASSERT_EQ(response.NumFrameActual, 3);
  std::vector<mfxU8*> seen;
  for (int i = 0; i < 3; ++i) {
    mfxFrameData data{};
    ASSERT_EQ(m_allocator.LockFrame(response.mids[i], &data), MFX_ERR_NONE) << i;
    ASSERT_NE(data.Y, nullptr);
    EXPECT_EQ(data.U, nullptr);
    seen.push_back(data.Y);
    EXPECT_EQ(m_allocator.UnlockFrame(response.mids[i], &data), MFX_ERR_NONE);
  }
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);
}

TEST_F(MSDKFrameAllocatorTest, RefusedRequestsAllocateNothing) {
  struct Case {
    const char* name;
    mfxFrameAllocRequest request;
    mfxStatus expected;
  } cases[] = {
      {"system memory", Request(MFX_FOURCC_NV12, 64, 32, MFX_MEMTYPE_SYSTEM_MEMORY | MFX_MEMTYPE_FROM_VPPIN, 2),
       MFX_ERR_UNSUPPORTED},
      {"unknown format", Request(MFX_FOURCC_YV12, 64, 32, MFX_MEMTYPE_FROM_VPPIN, 2), MFX_ERR_UNSUPPORTED},
      {"zero size", Request(MFX_FOURCC_NV12, 0, 0, MFX_MEMTYPE_FROM_VPPIN, 2), MFX_ERR_MEMORY_ALLOC},
  };
  for (Case& c : cases) {
    mfxFrameAllocResponse response{};
    EXPECT_EQ(m_allocator.Alloc(m_allocator.pthis, &c.request, &response), c.expected) << c.name;
    EXPECT_EQ(response.mids, nullptr) << c.name;
    EXPECT_EQ(response.NumFrameActual, 0) << c.name;
  }
}

// A request that fails at its last resource leaves nothing behind: under LeakSanitizer any
// texture, buffer or id the allocator kept would be reported.
TEST_F(MSDKFrameAllocatorTest, ARequestThatFailsPartWayFreesWhatItMade) {
  struct Case {
    const char* name;
    mfxU32 fourcc;
    int budget;  // resources that can be made before the failure
  } cases[] = {{"yuy2 frames, second staging texture", MFX_FOURCC_YUY2, 3},
               {"yuy2 frames, second video texture", MFX_FOURCC_YUY2, 2},
               {"p8 buffers, third buffer", MFX_FOURCC_P8, 2}};
  for (const Case& c : cases) {
    CFailingDevice device(m_d3d, c.budget);
    CMSDKFrameAllocator allocator;
    m_context->AddRef();
    ASSERT_EQ(allocator.SetDevice(&device, m_context), MFX_ERR_NONE);
    mfxFrameAllocRequest request = Request(c.fourcc, 64, 32, MFX_MEMTYPE_FROM_VPPIN, c.fourcc == MFX_FOURCC_P8 ? 3 : 2);
    mfxFrameAllocResponse response{};
    EXPECT_EQ(allocator.AllocFrames(&request, &response), MFX_ERR_MEMORY_ALLOC) << c.name;
    EXPECT_EQ(device.Created(), c.budget) << c.name;
    EXPECT_EQ(response.mids, nullptr) << c.name;
    EXPECT_EQ(response.NumFrameActual, 0) << c.name;
  }
}

TEST_F(MSDKFrameAllocatorTest, ABusyStagingTextureIsWaitedForBriefly) {
  constexpr int kAttempts = CMSDKFrameAllocator::kMapAttempts;
  struct Case {
    int busyMaps;
    mfxStatus expected;
    int sleeps;
  } cases[] = {{0, MFX_ERR_NONE, 0},
               {5, MFX_ERR_NONE, 5},
               {kAttempts - 1, MFX_ERR_NONE, kAttempts - 1},
               // Still busy after every attempt: a lock failure, not a wait without end.
               {kAttempts, MFX_ERR_LOCK_MEMORY, kAttempts - 1}};
  for (const Case& c : cases) {
    CBusyContext context(m_context, c.busyMaps);
    CMSDKFrameAllocator allocator;
    std::vector<DWORD> sleeps;
    allocator.m_fnSleep = [&](DWORD ms) { sleeps.push_back(ms); };
    m_d3d->AddRef();
    ASSERT_EQ(allocator.SetDevice(m_d3d, &context), MFX_ERR_NONE);
    mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 32, MFX_MEMTYPE_FROM_VPPOUT, 1);
    mfxFrameAllocResponse response{};
    ASSERT_EQ(allocator.AllocFrames(&request, &response, MSDK_COPY_TO_STAGING_ON_LOCK), MFX_ERR_NONE);
    mfxFrameData data{};
    EXPECT_EQ(allocator.LockFrame(response.mids[0], &data), c.expected) << c.busyMaps;
    EXPECT_EQ(sleeps, std::vector<DWORD>(c.sleeps, 1)) << c.busyMaps;
    if (c.expected == MFX_ERR_NONE) {
      EXPECT_EQ(allocator.UnlockFrame(response.mids[0], &data), MFX_ERR_NONE);
    }
    EXPECT_EQ(allocator.FreeFrames(&response), MFX_ERR_NONE);
  }
}

TEST_F(MSDKFrameAllocatorTest, NullArgumentsAreRefused) {
  mfxFrameAllocRequest request = Request(MFX_FOURCC_NV12, 64, 32, MFX_MEMTYPE_FROM_VPPOUT, 1);
  mfxFrameAllocResponse response{};
  mfxFrameData data{};
  mfxHDL handle = nullptr;
  // No allocator behind the callbacks.
  EXPECT_EQ(m_allocator.Alloc(nullptr, &request, &response), MFX_ERR_MEMORY_ALLOC);
  EXPECT_EQ(m_allocator.Lock(nullptr, nullptr, &data), MFX_ERR_MEMORY_ALLOC);
  EXPECT_EQ(m_allocator.Unlock(nullptr, nullptr, &data), MFX_ERR_MEMORY_ALLOC);
  EXPECT_EQ(m_allocator.GetHDL(nullptr, nullptr, &handle), MFX_ERR_MEMORY_ALLOC);
  EXPECT_EQ(m_allocator.Free(nullptr, &response), MFX_ERR_MEMORY_ALLOC);
  // Null arguments to a real allocator.
  EXPECT_EQ(m_allocator.AllocFrames(nullptr, &response), MFX_ERR_NULL_PTR);
  EXPECT_EQ(m_allocator.AllocFrames(&request, nullptr), MFX_ERR_NULL_PTR);
  EXPECT_EQ(m_allocator.FreeFrames(nullptr), MFX_ERR_NULL_PTR);
  EXPECT_EQ(m_allocator.LockFrame(nullptr, &data), MFX_ERR_NULL_PTR);
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
  EXPECT_EQ(m_allocator.GetHDLCallback(response.mids[0], nullptr), MFX_ERR_INVALID_HANDLE);
  EXPECT_EQ(m_allocator.LockFrame(response.mids[0], nullptr), MFX_ERR_NULL_PTR);
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);  // a freed response frees nothing twice
}

// The immediate context may share its count with the device (Direct3D 11 does), so the counts
// are compared only once the allocator has let go of both.
TEST_F(MSDKFrameAllocatorTest, SetDeviceAdoptsTheReferencesItIsHanded) {
  CMSDKFrameAllocator allocator;
  const ULONG deviceBefore = RefCount(m_d3d);
  const ULONG contextBefore = RefCount(m_context);
  m_context->AddRef();
  EXPECT_EQ(allocator.SetDevice(nullptr, m_context), MFX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(RefCount(m_context), contextBefore);

  m_d3d->AddRef();
  m_context->AddRef();
  EXPECT_EQ(allocator.SetDevice(m_d3d, m_context), MFX_ERR_NONE);
  EXPECT_GT(RefCount(m_context), contextBefore);
  allocator.ReleaseDevice();
  EXPECT_EQ(RefCount(m_d3d), deviceBefore);
  EXPECT_EQ(RefCount(m_context), contextBefore);
}

TEST_F(MSDKFrameAllocatorTest, FreeReleasesEveryTexture) {
  mfxFrameAllocRequest request = Request(MFX_FOURCC_YUY2, 64, 32, MFX_MEMTYPE_FROM_VPPIN, 2);
  mfxFrameAllocResponse response{};
  ASSERT_EQ(m_allocator.AllocFrames(&request, &response), MFX_ERR_NONE);
  ID3D11Texture2D* kept = TextureOf(response.mids[0]);
  kept->AddRef();
  EXPECT_EQ(m_allocator.FreeFrames(&response), MFX_ERR_NONE);
  EXPECT_EQ(kept->Release(), 0u);
}

}  // namespace
