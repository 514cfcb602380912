// The module with a Media SDK that answers. The test Media SDK is loaded with this program, so
// the module, which needs the dispatcher by its name, runs on it: the denoise step then works on
// every frame, before the working frame is made.
#include <d3d11.h>
#include <dxgi1_2.h>

#include "FakeMfx.h"
#include "PipelineFixture.h"

namespace lumetra_test {
namespace {

bool HaveDirect3D11Adapter() {
  IDXGIFactory2* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&factory)))) return false;
  IDXGIAdapter* adapter = nullptr;
  const bool found = SUCCEEDED(factory->EnumAdapters(0, &adapter));
  if (adapter) adapter->Release();
  factory->Release();
  return found;
}

// What the frame road makes of a camera frame without the engine step: the test processor's
// "denoise" (luma XOR mark, each chroma pair from the even row of its pair of rows), then the
// working frame's luma clamp.
std::vector<uint8_t> DenoisedRoundTrip(const Frame& camera, uint8_t mark) {
  std::vector<uint8_t> out = camera.yuy2;
  const size_t row = size_t{camera.width} * 2;
  for (UINT32 y = 0; y < camera.height; ++y)
    for (size_t x = 0; x < row; x += 2) {
      out[y * row + x] = camera.yuy2[y * row + x] ^ mark;
      out[y * row + x + 1] = camera.yuy2[(y & ~1u) * row + x + 1];
    }
  return WorkingFrameRoundTrip(std::move(out));
}

class MSDKPipelineTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    if (HasFatalFailure()) return;
    if (!HaveDirect3D11Adapter()) GTEST_SKIP() << "no Direct3D 11 adapter for the Media SDK's device";
    fakemfx::Reset();
    WriteSettings("EnableD3DProcess=0\r\nDbgLog=1\r\n");
    Connect();
    ASSERT_EQ(m_pipeline.SelectType({MFVideoFormat_YUY2, 320, 240}), S_OK);
    m_camera = CameraFrames(320, 240, 3);
  }
  std::vector<Frame> m_camera;
};

TEST_F(MSDKPipelineTest, EveryFrameIsDenoisedBeforeEnhancement) {
  fakemfx::SetLumaXor(0x21);
  testing::internal::CaptureStdout();
  ASSERT_EQ(m_pipeline.Start(), S_OK);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Return on error"), std::string::npos) << out;
  EXPECT_TRUE(TraceHas("Zorv : ******** I_MSDK_OK ***********"));
  ASSERT_EQ(Control()->Enable(), S_OK);
  auto frames = StreamFrames(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(fakemfx::FramesProcessed(), 3);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].yuy2, DenoisedRoundTrip(m_camera[i], 0x21)) << "frame " << i;
  EXPECT_FALSE(TraceHas("MSDK Failed"));
}

TEST_F(MSDKPipelineTest, AFailingFrameGoesOnUndenoised) {
  fakemfx::SetLumaXor(0x21);
  ASSERT_EQ(m_pipeline.Start(), S_OK);
  ASSERT_TRUE(TraceHas("Zorv : ******** I_MSDK_OK ***********"));
  fakemfx::SetResult("MFXVideoVPP_RunFrameVPPAsync", MFX_ERR_DEVICE_FAILED);
  ASSERT_EQ(Control()->Enable(), S_OK);
  testing::internal::CaptureStdout();
  auto frames = StreamFrames(2);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(TraceHas("MSDK Failed"));
  EXPECT_TRUE(TraceHas("Zorv : MSDK_F"));
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(frames[i].yuy2, WorkingFrameRoundTrip(m_camera[i].yuy2)) << "frame " << i;
}

}  // namespace
}  // namespace lumetra_test
