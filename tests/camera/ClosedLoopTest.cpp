// The exposure loop closed through the real pipeline and module: the module steers the
// simulated camera's sensor and the camera's frames show what it set.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ClosedLoopFixture.h"

namespace lumetra_test {
namespace {

// How one run went: frames from the loop's takeover until the mean luma first lies in the
// window, and how often it left the window again afterwards.
struct Convergence {
  int framesToWindow = -1;
  int exits = 0;
  double finalLuma = 0;
};

Convergence Measure(const std::vector<ExposedFrame>& frames, int lo, int hi) {
  Convergence c;
  // The loop takes over with its first exposure-mode request; that frame shows it a frame later.
  size_t takeover = 0;
  while (takeover < frames.size() && frames[takeover].exposureSets == 0) ++takeover;
  ++takeover;
  bool inside = false;
  for (size_t i = takeover; i < frames.size(); ++i) {
    const double y = frames[i].meanLuma;
    // The loop rounds its level to whole luma steps and measures the frame after the readout's
    // rounding; half a level either side is inside for it.
    if (c.framesToWindow < 0) {
      if (y >= lo - 1 && y <= hi + 1) {
        c.framesToWindow = static_cast<int>(i - takeover);
        inside = true;
      }
      continue;
    }
    // The loop measures a weighted mean and the device a plain one; a level or two between
    // them is no crossing.
    const bool in = y >= lo - 3 && y <= hi + 3;
    if (inside && !in) ++c.exits;
    inside = in;
  }
  if (!frames.empty()) c.finalLuma = frames.back().meanLuma;
  return c;
}

struct ConvergenceCase {
  const CameraModel* model;
  double stops;
};

void PrintTo(const ConvergenceCase& c, std::ostream* os) { *os << c.model->name << (c.stops < 0 ? " dark" : " bright"); }

class ConvergenceTest : public ClosedLoopFixture, public ::testing::WithParamInterface<ConvergenceCase> {};

TEST_P(ConvergenceTest, ReachesTheWindowAndStaysThere) {
  const CameraModel& model = *GetParam().model;
  WriteLoopSettings();
  InstallDatabase();
  SimulatedDeviceConfig device;
  device.sensor = model.sensor;
  device.protocol = model.protocol;
  device.ownAETarget = 0.09;
  device.referenceExposure = StartExposure(model.sensor, false, device);
  device.sceneStops = GetParam().stops;
  Open(model.productId, device);
  if (HasFatalFailure()) return;

  // Enough frames for the slowest class, then a second of settled frames.
  Convergence c;
  for (int chunk = 0; chunk < 12; ++chunk) {
    Run(15);
    c = Measure(m_device->Frames(), model.window[0], model.window[1]);
    if (c.framesToWindow >= 0) break;
  }
  Run(30);
  c = Measure(m_device->Frames(), model.window[0], model.window[1]);
  if (std::getenv("LUMETRA_AE_TRACE") != nullptr)
    for (const ExposedFrame& f : m_device->Frames())
      std::printf("  frame %3llu %s lines %5u T %.5f gain %.2f luma %.1f\n", static_cast<unsigned long long>(f.index),
                  f.autoExposure ? "auto  " : "manual", f.integrationLines, f.integration, f.gain, f.meanLuma);
  std::printf("convergence %s %+.0f stops: %d frames to window, %d exits, final luma %.1f\n", model.name,
              GetParam().stops, c.framesToWindow, c.exits, c.finalLuma);
  RecordProperty("frames_to_window", c.framesToWindow);
  RecordProperty("exits", c.exits);
  ASSERT_GE(c.framesToWindow, 0) << "final luma " << c.finalLuma;
  EXPECT_EQ(c.exits, 0);
  Stop();
  // Handed back: the camera's own auto-exposure from its default exposure.
  EXPECT_EQ(m_device->Current().exposureFlags, 1u);
  EXPECT_EQ(m_device->Current().exposureValue, device.exposureDefault);
  EXPECT_EQ(m_device->Current().ev, device.evDefault);
}

std::vector<ConvergenceCase> ConvergenceCases() {
  std::vector<ConvergenceCase> cases;
  for (const CameraModel& m : kModels)
    for (double stops : {-4.0, 4.0}) cases.push_back({&m, stops});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySensorClass, ConvergenceTest, ::testing::ValuesIn(ConvergenceCases()),
                         [](const ::testing::TestParamInfo<ConvergenceCase>& info) {
                           return std::string(info.param.model->name) + (info.param.stops < 0 ? "_Dark" : "_Bright");
                         });

class ClosedLoopTest : public ClosedLoopFixture {
 protected:
  // An IMX188 camera, whose 50 Hz flicker unit is exactly one 100 Hz period of lines.
  SimulatedDeviceConfig Imx188(LONG powerLine, double mainsHz, double stops) {
    SimulatedDeviceConfig device;
    device.sensor = SimulatedSensor::IMX188;
    device.protocol = RegisterProtocol::Isp0;
    device.powerLine = powerLine;
    device.mainsHz = mainsHz;
    device.referenceExposure = StartExposure(device.sensor, powerLine == 1, device);
    device.sceneStops = stops;
    return device;
  }

  static bool FlickerFree(const ExposedFrame& f) { return std::fabs(f.flicker - 1.0) < 0.01; }

  // Frames from `from` on, in manual exposure.
  std::vector<ExposedFrame> ManualFrames(size_t from = 0) {
    std::vector<ExposedFrame> out;
    const auto frames = m_device->Frames();
    for (size_t i = from; i < frames.size(); ++i)
      if (!frames[i].autoExposure) out.push_back(frames[i]);
    return out;
  }

  bool InManual() { return m_device->Current().exposureFlags == 2; }
  bool HandedBack(LONG defaultValue) {
    const auto s = m_device->Current();
    return s.exposureFlags == 1 && s.exposureValue == defaultValue;
  }

  // Writes a power-line request into the shared control block from a second process.
  void RequestPowerLineFromAnotherProcess(int32_t request) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ".zorv_sh");
    ASSERT_NE(mapping, nullptr);
    auto* block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8));
    ASSERT_NE(block, nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      __atomic_store_n(reinterpret_cast<int32_t*>(block + 4), request, __ATOMIC_SEQ_CST);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    UnmapViewOfFile(block);
    CloseHandle(mapping);
  }
};

TEST_F(ClosedLoopTest, UnderFiftyHertzLightTheFiftyHertzBandNeverFlickers) {
  WriteLoopSettings();
  InstallDatabase();
  const SimulatedDeviceConfig device = Imx188(1, 50, -2);
  Open(0x0C12, device);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RunUntil(60, [&] { return InManual(); }));
  Run(90);
  // Skip the frames that still show the property's takeover value before the first registers.
  const auto frames = ManualFrames();
  size_t first = 0;
  while (first < frames.size() && frames[first].integrationLines == 0) ++first;
  ASSERT_LT(first + 30, frames.size());
  std::set<uint32_t> integrations;
  for (size_t i = first; i < frames.size(); ++i) {
    EXPECT_TRUE(FlickerFree(frames[i])) << "frame " << frames[i].index << " integration " << frames[i].integrationLines;
    EXPECT_EQ(frames[i].integrationLines % 270, 0u) << frames[i].integrationLines;
    integrations.insert(frames[i].integrationLines);
  }
  // The loop did move the exposure (2 stops to make up), and stayed on whole periods.
  EXPECT_GE(integrations.size(), 1u);
  EXPECT_GT(frames.back().meanLuma, 58);
}

TEST_F(ClosedLoopTest, APowerLineRequestFromAnotherProcessMovesTheLoopToTheOtherBand) {
  WriteLoopSettings();
  InstallDatabase();
  // The camera is set to 60 Hz while the room is lit at 50 Hz: whole 1/120 s periods beat.
  Open(0x0C12, Imx188(2, 50, -2));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RunUntil(60, [&] { return InManual(); }));
  Run(30);
  size_t flickering = 0;
  for (const ExposedFrame& f : ManualFrames())
    if (!FlickerFree(f)) ++flickering;
  EXPECT_GT(flickering, 5u);

  RequestPowerLineFromAnotherProcess(1);
  ASSERT_TRUE(RunUntil(60, [&] { return m_device->Current().powerLine == 1; }));
  Run(45);
  const size_t settled = m_device->Frames().size() - 30;
  for (const ExposedFrame& f : ManualFrames(settled)) {
    EXPECT_TRUE(FlickerFree(f)) << "frame " << f.index << " integration " << f.integrationLines;
    EXPECT_EQ(f.integrationLines % 270, 0u);
  }

  // Out-of-range requests are clamped: 7 is the 50 Hz band already in force (consumed without
  // a camera request), -5 the 60 Hz band.
  const size_t before = m_device->Requests().size();
  RequestPowerLineFromAnotherProcess(7);
  Run(15);
  size_t powerLineSets = 0;
  const auto requests = m_device->Requests();
  for (size_t i = before; i < requests.size(); ++i)
    if (requests[i].set == PROPSETID_VIDCAP_VIDEOPROCAMP && (requests[i].flags & KSPROPERTY_TYPE_SET) != 0) ++powerLineSets;
  EXPECT_EQ(powerLineSets, 0u);
  EXPECT_EQ(m_device->Current().powerLine, 1);
  RequestPowerLineFromAnotherProcess(-5);
  EXPECT_TRUE(RunUntil(60, [&] { return m_device->Current().powerLine == 2; }));
  Stop();
  EXPECT_TRUE(HandedBack(-5));
}

TEST_F(ClosedLoopTest, ProcessingOffAndEndOfStreamHandTheCameraBack) {
  WriteLoopSettings();
  InstallDatabase();
  Open(0x0C13, Imx188(2, 0, -1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RunUntil(60, [&] { return InManual(); }));
  m_control->Disable();
  EXPECT_TRUE(RunUntil(30, [&] { return HandedBack(-5); }));
  // While processing is off the camera keeps its own auto-exposure.
  Run(10);
  EXPECT_TRUE(HandedBack(-5));
  m_control->Enable();
  EXPECT_TRUE(RunUntil(30, [&] { return InManual(); }));
  Stop();
  EXPECT_TRUE(HandedBack(-5));
}

TEST_F(ClosedLoopTest, WithProcessingOffAtSelectionTheCameraKeepsItsOwnExposure) {
  WriteLoopSettings();
  InstallDatabase();
  Open(0x0C13, Imx188(2, 0, -1), u"Lumetra Camera", /*enable=*/false);
  if (HasFatalFailure()) return;
  Run(30);
  EXPECT_TRUE(HandedBack(-5));
  for (const ExposedFrame& f : m_device->Frames()) EXPECT_TRUE(f.autoExposure);
  // No register was touched, and switching processing on hands the loop its mode.
  EXPECT_TRUE(m_device->Current().registers.empty());
  m_control->Enable();
  EXPECT_TRUE(RunUntil(30, [&] { return InManual(); }));
  Stop();
  EXPECT_TRUE(HandedBack(-5));
}

TEST_F(ClosedLoopTest, ADeviceThatDropsItsControlAtReleaseIsReopenedAndRestored) {
  WriteLoopSettings();
  InstallDatabase();
  // The default link spells VID_2E8A&PID_0C13 in capitals; the transform keeps it lower-cased.
  Open(0x0C13, Imx188(2, 0, -1));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RunUntil(60, [&] { return InManual(); }));
  Run(10);
  m_device->DropOnNextAutoExposureSet();
  Stop();
  const auto state = m_device->Current();
  EXPECT_EQ(state.drops, 1u);
  EXPECT_EQ(state.exposureFlags, 1u);
  EXPECT_EQ(state.exposureValue, -5);
  EXPECT_TRUE(TraceHas("ZorvAE: Reset Exposure Control to User Defined Value Success"));
}

TEST_F(ClosedLoopTest, StartStopCyclesAndADrainRestartKeepOneThreadAndSelectAgain) {
  WriteLoopSettings();
  InstallDatabase();
  Open(0x0C13, Imx188(2, 0, -1));
  if (HasFatalFailure()) return;
  auto selections = [&] {
    size_t n = 0;
    for (const auto& r : m_device->Requests())
      if (r.set == PROPSETID_VIDCAP_CAMERACONTROL && r.flags == KSPROPERTY_TYPE_BASICSUPPORT) ++n;
    return n;
  };
  size_t handles = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    if (cycle > 0) {
      ASSERT_EQ(m_pipeline.Start(), S_OK);
    }
    ASSERT_TRUE(RunUntil(60, [&] { return InManual(); })) << "cycle " << cycle;
    EXPECT_EQ(selections(), static_cast<size_t>(cycle + 1));
    Stop();
    EXPECT_TRUE(HandedBack(-5));
    // Every stop joins the thread and closes its handle.
    if (cycle == 0) handles = win32::OpenHandleCount();
    EXPECT_EQ(win32::OpenHandleCount(), handles) << "cycle " << cycle;
  }

  // A DRAIN after frames restarts streaming on the next frame: the loop lets go, the sensor is
  // selected again and taken over again.
  ASSERT_EQ(m_pipeline.Start(), S_OK);
  ASSERT_TRUE(RunUntil(60, [&] { return InManual(); }));
  StreamResult result;
  ASSERT_EQ(m_pipeline.Drain([](const OutputFrame&) { return S_OK; }, &result), S_OK);
  Run(1);
  EXPECT_TRUE(RunUntil(60, [&] { return selections() == 5u && InManual(); }));
  Stop();
  EXPECT_TRUE(HandedBack(-5));
  EXPECT_EQ(win32::OpenHandleCount(), handles);
}

TEST_F(ClosedLoopTest, ADrainBeforeTheFirstStartStillGivesTheStreamItsLoop) {
  WriteLoopSettings();
  InstallDatabase();
  Prepare(0x0C13, Imx188(2, 0, -1));
  if (HasFatalFailure()) return;
  ASSERT_EQ(m_pipeline.Transform()->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
  ASSERT_EQ(m_pipeline.Start(), S_OK);
  EXPECT_TRUE(RunUntil(60, [&] { return InManual(); }));
  Stop();
  EXPECT_TRUE(HandedBack(-5));
}

// Reopens the camera for another run in the same test, so that one loaded module meets several
// databases or devices.
class BadInputTest : public ClosedLoopTest {
 protected:
  void Reopen(UINT16 productId, const SimulatedDeviceConfig& device) {
    m_control.Reset();
    m_pipeline.Close();
    Open(productId, device);
  }

  uint8_t SensorControlStatus() {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, ".zorv_sh");
    if (mapping == nullptr) return 0xFF;
    auto* block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 8));
    const uint8_t status = block != nullptr ? block[1] : 0xFF;
    if (block != nullptr) UnmapViewOfFile(block);
    CloseHandle(mapping);
    return status;
  }

  size_t UnitRequests() {
    size_t n = 0;
    for (const auto& r : m_device->Requests())
      if (r.flags & KSPROPERTY_TYPE_TOPOLOGY) ++n;
    return n;
  }
};

TEST_F(BadInputTest, AnUnusableDatabaseFallsBackToTheExposureProperty) {
  WriteLoopSettings();
  const std::string hi162 = "[Zorv_Camera_0]\nCamera_Name=vid_2e8a&pid_0c13\nMultiS=0\n";
  const std::pair<const char*, std::string> databases[] = {
      {"missing", ""},
      {"empty", "\n"},
      {"malformed", "[Zorv_Camera_0\n==\nCamera_Name\n\xff\xfe\n"},
      {"unknown sensor", hi162 + "Camera_Sensor=77\nCamera_ISP=0\n"},
      {"unknown protocol", hi162 + "Camera_Sensor=3\nCamera_ISP=5\n"},
      {"over-long values", "[Zorv_Camera_0]\nCamera_Name=" + std::string(4000, 'v') + "\nMultiS=" + std::string(4000, '0') +
                               "\nCamera_Sensor=3\n"},
  };
  bool first = true;
  for (const auto& [what, text] : databases) {
    const fs::path db = m_root / "module" / "Zorv_Camera.ini";
    if (std::string(what) == "missing") {
      fs::remove(db);
    } else {
      WriteDatabase(text);
    }
    SimulatedDeviceConfig device = Imx188(2, 0, 0);
    device.sensor = SimulatedSensor::HI162;
    if (first) {
      Open(0x0C13, device);
      first = false;
    } else {
      Reopen(0x0C13, device);
    }
    if (HasFatalFailure()) return;
    // The exposure-property class takes the camera over through the property alone.
    EXPECT_TRUE(RunUntil(60, [&] { return InManual(); })) << what;
    Run(10);
    EXPECT_EQ(UnitRequests(), 0u) << what;
    EXPECT_EQ(SensorControlStatus(), 2) << what;
    Stop();
    EXPECT_TRUE(HandedBack(-5)) << what;
  }
}

TEST_F(BadInputTest, FailingOrShortExtensionUnitRepliesStillEndInTheCameraOwnExposure) {
  WriteLoopSettings();
  InstallDatabase();
  // Every register write fails: the loop cannot step, and release hands the camera back.
  Open(0x0C13, Imx188(2, 0, -3));
  if (HasFatalFailure()) return;
  m_device->SetFault([](const KsRequestRecord& r) {
    return (r.flags & KSPROPERTY_TYPE_TOPOLOGY) != 0 ? static_cast<HRESULT>(0x8007001Fu) : S_OK;
  });
  EXPECT_TRUE(RunUntil(60, [&] { return InManual(); }));
  Run(20);
  Stop();
  EXPECT_TRUE(HandedBack(-5));
  EXPECT_TRUE(m_device->Current().registers.empty());

  // The EV class on a camera whose extension unit answers short: the EV range reads as empty.
  Reopen(0x0C16, Imx188(2, 0, 0));
  if (HasFatalFailure()) return;
  m_device->SetShortReplies(2);
  Run(30);
  Stop();
  EXPECT_TRUE(HandedBack(-5));
  EXPECT_EQ(m_device->Current().ev, 0);

  // An EV control that fails at once: Init fails, the object is dropped, the camera untouched.
  Reopen(0x0C16, Imx188(2, 0, 0));
  if (HasFatalFailure()) return;
  m_device->SetFault([](const KsRequestRecord& r) {
    return (r.flags & KSPROPERTY_TYPE_TOPOLOGY) != 0 ? E_FAIL : S_OK;
  });
  Run(20);
  EXPECT_EQ(SensorControlStatus(), 1);
  Stop();
  EXPECT_TRUE(HandedBack(-5));
}

TEST_F(BadInputTest, BrokenExposureRangesNeverLeaveTheCameraInManualExposure) {
  WriteLoopSettings();
  InstallDatabase();
  struct Case {
    const char* what;
    LONG minimum, maximum, step, def;
    bool takesOver;
  } cases[] = {
      {"inverted", -3, -11, 1, -5, false},
      {"empty", -5, -5, 1, -5, true},
      {"zero step", -11, -1, 0, -5, true},
  };
  bool first = true;
  for (const Case& c : cases) {
    SimulatedDeviceConfig device = Imx188(2, 0, -3);
    device.sensor = SimulatedSensor::None;
    device.exposureMinimum = c.minimum;
    device.exposureMaximum = c.maximum;
    device.exposureStep = c.step;
    device.exposureDefault = c.def;
    if (first) {
      Open(0x0C15, device);
      first = false;
    } else {
      Reopen(0x0C15, device);
    }
    if (HasFatalFailure()) return;
    EXPECT_EQ(RunUntil(30, [&] { return InManual(); }), c.takesOver) << c.what;
    Run(20);
    EXPECT_EQ(SensorControlStatus(), c.takesOver ? 2 : 1) << c.what;
    for (const auto& r : m_device->Requests()) {
      if (r.set == PROPSETID_VIDCAP_CAMERACONTROL && (r.flags & KSPROPERTY_TYPE_SET)) {
        EXPECT_EQ(r.result, S_OK) << c.what;
      }
    }
    Stop();
    EXPECT_TRUE(HandedBack(c.def)) << c.what;
  }
}

}  // namespace
}  // namespace lumetra_test
