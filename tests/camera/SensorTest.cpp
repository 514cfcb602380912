// The register sensors: what an index stands for on each ladder, which registers a step writes,
// and what a failing write leaves behind.
#include "CameraRig.h"

namespace camera_test {
namespace {

struct LadderCase {
  const char* name;
  const SensorLadder& (*ladder)();
  bool band50;
  int32_t index;
  uint32_t integration, gainCode, frame;
};

TEST(SensorTest, LaddersGiveTheIntegrationAndGainOfAnIndex) {
  const LadderCase cases[] = {
      {"HI162 last direct", LadderHI162, false, 36, 205, 72, 0},
      {"HI162 first band", LadderHI162, false, 37, 222, 72, 0},
      {"HI162 second band", LadderHI162, false, 45, 444, 72, 0},
      {"HI162 highest", LadderHI162, false, 183, 5328, 127, 0},
      {"IMX119 highest", LadderIMX119, false, 239, 6360, 224, 0},
      {"OV9726 direct", LadderOV9726, false, 0, 22, 0, 840},
      {"OV9726 fourth 60 Hz band", LadderOV9726, false, 58 + 14 + 7 + 5, 835, 0, 840},
      {"S5K5B3GX 50 Hz first band", LadderS5K5B3GX, true, 33, 340, 110, 0},
  };
  for (const LadderCase& c : cases) {
    const SensorLadder& ladder = c.ladder();
    const SensorExposure e = LadderLookup(ladder, c.band50 ? ladder.band50 : ladder.band60, c.index);
    EXPECT_EQ(e.integration, c.integration) << c.name;
    EXPECT_EQ(e.gainCode, c.gainCode) << c.name;
    EXPECT_EQ(e.frameLength, c.frame) << c.name;
  }
  const std::pair<const SensorLadder& (*)(), std::pair<int, int>> highest[] = {
      {LadderHI162, {183, 188}}, {LadderIMX119, {239, 238}}, {LadderIMX188, {244, 242}},
      {LadderOV9726, {181, 183}}, {LadderS5K5B3GX, {146, 142}}};
  for (const auto& [ladder, h] : highest) {
    EXPECT_EQ(LadderHighestIndex(ladder(), ladder().band60), h.first);
    EXPECT_EQ(LadderHighestIndex(ladder(), ladder().band50), h.second);
  }
}

std::vector<std::pair<uint16_t, uint16_t>> Writes(const CameraRig& rig, size_t from) {
  // Register writes as (address, value): the command's address and the data byte that follows.
  std::vector<std::pair<uint16_t, uint16_t>> out;
  uint16_t address = 0;
  for (const auto& [control, bytes] : rig.UnitSets(from)) {
    if (control == 10) address = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    if (control == 11) out.emplace_back(address, bytes[0]);
    if (control == 4) address = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    if (control == 5) out.emplace_back(address, static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
  }
  // A step's writes come inside the sensor's group hold, which the caller's lists leave out.
  if (out.empty()) return out;
  EXPECT_EQ(out.front(), (std::pair<uint16_t, uint16_t>{0x0104, 1}));
  EXPECT_EQ(out.back(), (std::pair<uint16_t, uint16_t>{0x0104, 0}));
  return std::vector<std::pair<uint16_t, uint16_t>>(out.begin() + 1, out.end() - (out.size() > 1 ? 1 : 0));
}

TEST(SensorTest, ForcedWritesSendTheWholeListInOrder) {
  CameraRig rig;
  auto imx119 = rig.Make<CSensor_IMX119>(1, std::make_shared<CUvcExtUnit_Isp0>());
  size_t from = rig.RequestCount();
  imx119->SetExposureIndex(239, true);
  using W = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(Writes(rig, from), (W{{0x0205, 0xE0}, {0x0204, 0x00}, {0x0203, 0xD8}, {0x0202, 0x18}}));
  EXPECT_EQ(imx119->GetExposureIndex(), 239);

  auto imx188 = rig.Make<CSensor_IMX188>(2, std::make_shared<CUvcExtUnit_Isp0>());
  // The third 60 Hz band is 675 lines: frame length 906; the fifth, 1350 lines, gives 1358.
  from = rig.RequestCount();
  imx188->SetExposureIndex(47 + 21 + 12, true);
  EXPECT_EQ(Writes(rig, from), (W{{0x0205, 0}, {0x0341, 0x8A}, {0x0340, 0x03}, {0x0203, 675 & 0xFF}, {0x0202, 675 >> 8}}));
  from = rig.RequestCount();
  imx188->SetExposureIndex(47 + 21 + 12 + 8 + 57, true);
  EXPECT_EQ(Writes(rig, from)[1], (std::pair<uint16_t, uint16_t>{0x0341, 1358 & 0xFF}));

  SimulatedDeviceConfig isp1;
  isp1.protocol = RegisterProtocol::Isp1;
  CameraRig wordRig(isp1);
  auto s5k = wordRig.Make<CSensor_S5K5B3GX>(4, std::make_shared<CUvcExtUnit_Isp1>());
  from = wordRig.RequestCount();
  s5k->SetExposureIndex(31, true);  // 284 lines: frame length 1137
  EXPECT_EQ(Writes(wordRig, from), (W{{0x0204, 110}, {0x0202, 284}, {0x0340, 1137}}));
  from = wordRig.RequestCount();
  s5k->SetExposureIndex(31 + 16 + 10 + 7, true);  // 1136 lines: 1142
  EXPECT_EQ(Writes(wordRig, from)[2], (std::pair<uint16_t, uint16_t>{0x0340, 1142}));

  auto hi162 = rig.Make<CSensor_HI162>(3, std::make_shared<CUvcExtUnit_Isp0>());
  from = rig.RequestCount();
  hi162->SetExposureIndex(36, true);
  EXPECT_EQ(Writes(rig, from), (W{{0x1032, 72}, {0x102A, 0xCD}, {0x102B, 0x00}, {0x1016, 0x7C}, {0x1017, 0x03}}));
}

TEST(SensorTest, NonForcedStepsWriteOnlyWhatChanged) {
  CameraRig rig;
  auto hi162 = rig.Make<CSensor_HI162>(3, std::make_shared<CUvcExtUnit_Isp0>());
  hi162->SetExposureIndex(40, true);
  // 40 -> 41: the same integration, the next gain code.
  size_t from = rig.RequestCount();
  hi162->SetExposureIndex(41, false);
  using W = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(Writes(rig, from), (W{{0x1032, 76}}));
  EXPECT_EQ(hi162->GetExposureIndex(), 41);
  // The same register values again: nothing written, and the index stays.
  from = rig.RequestCount();
  hi162->SetExposureIndex(41, false);
  EXPECT_TRUE(Writes(rig, from).empty());
}

TEST(SensorTest, AFailingWriteLeavesTheIndexAndTheRecord) {
  CameraRig rig;
  auto ov = rig.Make<CSensor_OV9726>(0, std::make_shared<CUvcExtUnit_Isp0>());
  ov->SetExposureIndex(100, true);
  const auto before = ov->m_LastRegs;
  rig.device->SetFault([](const KsRequestRecord& r) { return (r.flags & KSPROPERTY_TYPE_TOPOLOGY) ? E_FAIL : S_OK; });
  ov->SetExposureIndex(120, true);
  EXPECT_EQ(ov->GetExposureIndex(), 100);
  EXPECT_EQ(ov->m_LastRegs, before);
  ov->SetExposureIndex(10, false);
  EXPECT_EQ(ov->GetExposureIndex(), 100);
  EXPECT_EQ(ov->m_LastRegs, before);
}

TEST(SensorTest, InitStartsEveryBandAtItsFirstIndex) {
  CameraRig rig;
  auto s = rig.Make<CSensor_IMX188>(2, std::make_shared<CUvcExtUnit_Isp0>());
  EXPECT_EQ(s->m_Band60.m_iCurrent, 119);
  EXPECT_EQ(s->m_Band50.m_iCurrent, 123);
  EXPECT_EQ(s->m_Band60.m_uCount, 8u);
  EXPECT_EQ(s->m_Band50.m_uCount, 7u);
  EXPECT_EQ(s->m_uTickMs, 34u);
  EXPECT_EQ(s->m_uBaseWaitFrames, 3);
  EXPECT_EQ(s->m_pTarget->uUpperTolerance, 15);
}

}  // namespace
}  // namespace camera_test
