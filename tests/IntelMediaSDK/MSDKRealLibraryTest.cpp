// CMSDK_VPP on the Media SDK dispatcher the system installs. Here it finds no implementation
// that works through Direct3D 11, so the session never opens: Init fails cleanly with the
// dispatcher's status and frames stay as they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MSDK_VPP.h"

namespace {

TEST(MSDKRealLibrary, InitFailsCleanlyAndFramesStayUntouched) {
  testing::internal::CaptureStdout();
  CMSDK_VPP vpp;
  const int sts = vpp.Init(1280, 720);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_LT(sts, 0) << "a Media SDK implementation answered on this machine";
  // The session step, the processor set-up and Init each print the failure on the way out.
  const std::string line = "\nReturn on error: error code " + std::to_string(sts) + ",\tIntelMediaSDK\\MSDK_VPP\t";
  int lines = 0;
  for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 4) << out;

  std::vector<unsigned char> frame(1280 * 2 * 720);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 5 + 1);
  const auto before = frame;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vpp.Process(frame.data(), 1280 * 2), MFX_ERR_NOT_INITIALIZED);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(frame, before);
}

}  // namespace
