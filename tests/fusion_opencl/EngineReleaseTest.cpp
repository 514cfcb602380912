// Release and failed set-ups free every OpenCL object the engine made, counted at the entry
// points (CLObjectCount.h), and the engine can start again afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "CLEngineFixture.h"
#include "CLObjectCount.h"
#include "ExpoFusionParam.h"

namespace {

void ExpectNothingLive(const char* when) {
  const char* names[] = {"contexts", "queues", "programs", "kernels", "buffers"};
  for (int k = 0; k < cltest::kKindCount; ++k)
    EXPECT_EQ(cltest::LiveCLObjects(static_cast<cltest::CLObjectKind>(k)), 0) << names[k] << " " << when;
}

TEST(OpenCLEngineRelease, InitReleaseCyclesLeaveNoObjectBehind) {
  SKIP_WITHOUT_PROGRAM_IMAGE();
  CCL_HDR_1_0 e;
  std::vector<uint8_t> frame(320 * 240 * 4, 100);
  for (int cycle = 0; cycle < 5; ++cycle) {
    ASSERT_TRUE(e.Init(320, 240, cycle % 2)) << "cycle " << cycle;  // the bilateral variant too
    cltest::RecordDevice(e);
    EXPECT_EQ(cltest::LiveCLObjects(cltest::kKernels), cycle % 2 ? 13 : 12);
    EXPECT_EQ(cltest::LiveCLObjects(cltest::kBuffers), 19);
    ASSERT_EQ(e.Process(frame.data(), 320 * 4, frame.data()), 1);
    e.Release();
    e.Release();  // a second call releases nothing twice
    ExpectNothingLive("after Release");
    double p[ExpoFusionParam::kCount];
    (cycle % 2 ? ExpoFusionParam::Normal() : ExpoFusionParam()).CopyTo(p);
    e.SetParam(p);  // the host tables stay after Release
    EXPECT_EQ(e.Process(frame.data(), 320 * 4, frame.data()), 0);
  }
  ASSERT_TRUE(e.Init(320, 240, 0));  // a second Init on a live engine releases the first set-up
  ASSERT_TRUE(e.Init(320, 240, 0));
  EXPECT_EQ(cltest::LiveCLObjects(cltest::kContexts), 1);
  e.Release();
  ExpectNothingLive("after a double Init");
}

TEST(OpenCLEngineRelease, AFailedInitLeavesNoObjectBehind) {
  SKIP_WITHOUT_PROGRAM_IMAGE();
  std::vector<unsigned char> image = CCL_HDR_1_0::ModuleProgramImage();
  image[image.size() / 2] ^= 1;
  {
    CCL_HDR_1_0 e;
    EXPECT_FALSE(e.InitWithProgramImage(320, 240, 0, image.data(), image.size()));
    ExpectNothingLive("after a damaged program image");
    cltest::ScopedEnv gpu("LUMETRA_OPENCL_DEVICE_TYPE", "GPU");
    EXPECT_FALSE(e.Init(320, 240, 0));
    ExpectNothingLive("without a device of the type");
  }
  ExpectNothingLive("after destruction");
}

}  // namespace
