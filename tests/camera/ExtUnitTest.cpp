// Extension-unit access: the bytes of both register protocols and of the EV control, and what an
// accessor answers that is not connected or whose camera fails or answers short.
#include <chrono>
#include <thread>

#include "CameraRig.h"

namespace camera_test {
namespace {

using Bytes = std::vector<BYTE>;

std::shared_ptr<CUvcExtUnit> Connected(CameraRig& rig, std::shared_ptr<CUvcExtUnit> unit, int32_t type = 3) {
  auto sensor = rig.Make<CSencorZorvUVC>(type, unit);
  return unit;
}

TEST(ExtUnitTest, Protocol0WritesACommandThenTheLowByte) {
  CameraRig rig;
  auto unit = Connected(rig, std::make_shared<CUvcExtUnit_Isp0>());
  EXPECT_EQ(unit->NodeId(), 2u);
  const size_t from = rig.RequestCount();
  EXPECT_EQ(unit->WriteRegister(0x0202, 0x1234), 0);
  const auto sets = rig.UnitSets(from);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].first, 10u);
  EXPECT_EQ(sets[0].second, (Bytes{0x00, 0x8A, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00}));
  EXPECT_EQ(sets[1].first, 11u);
  EXPECT_EQ(sets[1].second, (Bytes{0x34, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rig.device->Current().registers.at(0x0202), 0x34);
}

TEST(ExtUnitTest, Protocol1WritesAnAddressThenAWord) {
  SimulatedDeviceConfig config;
  config.protocol = RegisterProtocol::Isp1;
  CameraRig rig(config);
  auto unit = Connected(rig, std::make_shared<CUvcExtUnit_Isp1>(), 4);
  const size_t from = rig.RequestCount();
  EXPECT_EQ(unit->WriteRegister(0x0340, 0x0471), 0);
  const auto sets = rig.UnitSets(from);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], (std::pair<ULONG, Bytes>{4, {0x40, 0x03}}));
  EXPECT_EQ(sets[1], (std::pair<ULONG, Bytes>{5, {0x71, 0x04}}));
  EXPECT_EQ(rig.device->Current().registers.at(0x0340), 0x0471);
  // Protocol 1 has no EV control.
  int16_t ev = 0;
  uint16_t a, b, c, d;
  EXPECT_EQ(unit->GetEV(&ev), 1);
  EXPECT_EQ(unit->SetEV(1), 1);
  EXPECT_EQ(unit->GetEVRange(&a, &b, &c, &d), 1);
}

TEST(ExtUnitTest, AFailedCommandSendsNoData) {
  CameraRig rig;
  auto unit = Connected(rig, std::make_shared<CUvcExtUnit_Isp0>());
  rig.device->SetFault([](const KsRequestRecord& r) { return r.id == 10 ? E_FAIL : S_OK; });
  const size_t from = rig.RequestCount();
  EXPECT_EQ(unit->WriteRegister(0x0202, 0x12), E_FAIL);
  EXPECT_EQ(rig.RequestCount(), from + 1);
  EXPECT_EQ(rig.device->Current().registers.count(0x0202), 0u);
}

TEST(ExtUnitTest, EVIsSignedLittleEndianOnTheNextNode) {
  SimulatedDeviceConfig config;
  config.evMinimum = -3;
  config.evMaximum = 3;
  config.evDefault = -3;
  CameraRig rig(config);
  auto unit = Connected(rig, std::make_shared<CUvcExtUnit_Isp0>(), 6);
  int16_t ev = 0;
  EXPECT_EQ(unit->GetEV(&ev), 0);  // the device answers FD FF
  EXPECT_EQ(ev, -3);
  uint16_t step = 0, minimum = 0, maximum = 0, def = 0;
  EXPECT_EQ(unit->GetEVRange(&step, &minimum, &maximum, &def), 0);
  EXPECT_EQ(static_cast<int16_t>(minimum), -3);
  EXPECT_EQ(maximum, 3);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(static_cast<int16_t>(def), -3);
  const size_t from = rig.RequestCount();
  EXPECT_EQ(unit->SetEV(2), 0);
  EXPECT_EQ(rig.device->Requests()[from].node, 3u);
  EXPECT_EQ(rig.UnitSets(from)[0].second, (Bytes{0x02, 0x00}));
}

TEST(ExtUnitTest, AnUnconnectedAccessorAnswersOneAndSendsNothing) {
  SimulatedDeviceConfig config;
  config.hasDevSpecificNode = false;
  CameraRig rig(config);
  for (std::shared_ptr<CUvcExtUnit> unit :
       {std::shared_ptr<CUvcExtUnit>(std::make_shared<CUvcExtUnit_Isp0>()), std::shared_ptr<CUvcExtUnit>(std::make_shared<CUvcExtUnit_Isp1>())}) {
    int32_t connect = -1;
    rig.Make<CSencorZorvUVC>(3, unit, &connect);
    EXPECT_EQ(connect, 0);  // a topology without a device-specific node still connects
    const size_t from = rig.RequestCount();
    int16_t ev = 0;
    uint16_t a, b, c, d;
    EXPECT_EQ(unit->WriteRegister(0x0202, 1), 1);
    EXPECT_EQ(unit->GetEV(&ev), 1);
    EXPECT_EQ(unit->SetEV(1), 1);
    EXPECT_EQ(unit->GetEVRange(&a, &b, &c, &d), 1);
    EXPECT_EQ(rig.RequestCount(), from);
  }
  CUvcExtUnit base;
  EXPECT_EQ(base.WriteRegister(1, 1), 1);
}

TEST(ExtUnitTest, ShortRepliesReadAsZerosAndNeverOverrun) {
  CameraRig rig;
  auto unit = Connected(rig, std::make_shared<CUvcExtUnit_Isp0>(), 6);
  for (ULONG bytes : {1u, 40u, 57u}) {
    rig.device->SetShortReplies(bytes);
    int16_t ev = 99;
    EXPECT_EQ(unit->GetEV(&ev), 0);
    uint16_t step = 7, minimum = 7, maximum = 7, def = 7;
    EXPECT_EQ(unit->GetEVRange(&step, &minimum, &maximum, &def), 0);
    EXPECT_EQ(maximum, 0) << bytes;  // cut before the range
  }
}

// A step written inside the group hold shows whole, at a frame start after the release, even
// when its writer stalls in the middle of it longer than any burst of writes lasts; frames, not
// the writer's timing, decide which frame shows it.
TEST(ExtUnitTest, AStepInsideTheGroupHoldShowsWholeHoweverSlowItsWriter) {
  SimulatedDeviceConfig config;
  config.sensor = SimulatedSensor::IMX119;
  CameraRig rig(config);
  auto sensor = rig.Make<CSensor_IMX119>(1, std::make_shared<CUvcExtUnit_Isp0>());
  sensor->m_fnSetAEMode(kAEModeLoop, 1);  // manual exposure, the registers drive it
  CUvcExtUnit& unit = *sensor->m_pExtUnit;
  cv::Mat radiance(8, 8, CV_32FC3, cv::Scalar::all(0.05));
  UINT64 frame = 0;
  auto expose = [&] {
    cv::Mat copy = radiance.clone();
    rig.device->Expose(frame++, copy);
    return rig.device->Frames().back();
  };
  expose();
  const ExposedFrame before = expose();

  ASSERT_EQ(unit.WriteRegister(0x0104, 1), 0);
  ASSERT_EQ(unit.WriteRegister(0x0205, 0x40), 0);  // the gain half of the step
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the writer is held up
  for (int i = 0; i < 3; ++i) {
    const ExposedFrame f = expose();
    EXPECT_EQ(f.gain, before.gain) << "frame " << f.index;
    EXPECT_EQ(f.integrationLines, before.integrationLines) << "frame " << f.index;
  }
  ASSERT_EQ(unit.WriteRegister(0x0203, 0x20), 0);  // the integration half
  ASSERT_EQ(unit.WriteRegister(0x0202, 0x01), 0);
  ASSERT_EQ(unit.WriteRegister(0x0104, 0), 0);
  expose();  // latched at this frame start, shown from the next
  const ExposedFrame after = expose();
  EXPECT_NE(after.gain, before.gain);
  EXPECT_EQ(after.integrationLines, 0x0120u);
}

}  // namespace
}  // namespace camera_test
