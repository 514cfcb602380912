// The camera database: which class and which extension-unit protocol a camera gets, and what
// a missing, empty, malformed or hostile file gives (always an object, the exposure-property
// class when nothing usable matches).
#include <filesystem>
#include <fstream>
#include <string>

#include "CameraDatabase.h"
#include "CameraRig.h"

namespace camera_test {
namespace {

namespace fs = std::filesystem;

class CameraDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::path(::testing::TempDir()) / ("camera-db-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  void Write(const std::string& text) { std::ofstream(m_dir / "Zorv_Camera.ini", std::ios::binary) << text; }

  std::pair<int32_t, int32_t> Lookup(const std::string& link, const std::string& name = "Cam") {
    int32_t sensor = 0, isp = 0;
    CCameraDatabase::Lookup(&sensor, &isp, link, name, m_dir.string());
    return {sensor, isp};
  }

  fs::path m_dir;
};

constexpr char kLink[] = "\\\\?\\usb#vid_2e8a&pid_0c13&mi_00#6&2b9f1c4e&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";

constexpr char kBinary[] = "\0\xff\xfe[Zorv_Camera_0]\0=\n";

std::string Entry(int n, const std::string& name, const std::string& rest) {
  return "[Zorv_Camera_" + std::to_string(n) + "]\nCamera_Name=" + name + "\n" + rest;
}

TEST_F(CameraDatabaseTest, EntriesAreMatchedInOrderByLinkAndFriendlyName) {
  struct Case {
    const char* what;
    std::string file;
    std::string name;
    int32_t sensor, isp;
  } cases[] = {
      {"plain match", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), "Cam", 3, 0},
      {"first of two", Entry(0, "vid_2e8a", "MultiS=0\nCamera_Sensor=1\nCamera_ISP=1\n") +
                           Entry(1, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), "Cam", 1, 1},
      {"friendly name must match", Entry(0, "pid_0c13", "MultiS=1\nFriendlyName=Other\nCamera_Sensor=1\nCamera_ISP=0\n") +
                                       Entry(1, "pid_0c13", "MultiS=1\nFriendlyName=Ca\nCamera_Sensor=2\nCamera_ISP=0\n"),
       "Cam", 2, 0},
      {"empty friendly name matches all", Entry(0, "pid_0c13", "MultiS=1\nCamera_Sensor=4\nCamera_ISP=1\n"), "Cam", 4, 1},
      {"missing MultiS ends the search", Entry(0, "pid_0c13", "Camera_Sensor=1\nCamera_ISP=0\n") +
                                             Entry(1, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), "Cam", -1, -1},
      {"a gap ends the list", Entry(0, "nothing", "MultiS=0\nCamera_Sensor=1\n") +
                                  Entry(2, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), "Cam", -1, -1},
      {"upper case never matches", Entry(0, "PID_0C13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), "Cam", -1, -1},
      {"names and keys ignore case", "[zorv_camera_0]\r\ncamera_name = pid_0c13 \r\nmultis=0\r\nCAMERA_SENSOR=0\r\ncamera_isp=\"1\"\r\n",
       "Cam", 0, 1},
      {"empty integers read 0", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=\nCamera_ISP=\n"), "Cam", 0, 0},
      {"no file content", "", "Cam", -1, -1},
      {"malformed lines", "garbage\n[[[\n=\n[Zorv_Camera_0\nCamera_Name\n", "Cam", -1, -1},
      {"binary", std::string(kBinary, sizeof kBinary - 1), "Cam", -1, -1},
  };
  for (const Case& c : cases) {
    Write(c.file);
    EXPECT_EQ(Lookup(kLink, c.name), std::make_pair(c.sensor, c.isp)) << c.what;
  }
  fs::remove(m_dir / "Zorv_Camera.ini");
  EXPECT_EQ(Lookup(kLink), std::make_pair(-1, -1)) << "missing file";
}

TEST_F(CameraDatabaseTest, OverLongValuesAreCutAtTheBuffer) {
  const std::string longName(5000, 'a');
  Write(Entry(0, longName, "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"));
  const std::string cut = CCameraDatabase::ReadIniString("Zorv_Camera_0", "Camera_Name", (m_dir / "Zorv_Camera.ini").string());
  EXPECT_EQ(cut.size(), 259u);
  // A link that holds the 259 characters matches; the file's longer text never could.
  EXPECT_EQ(Lookup(std::string(300, 'a')), std::make_pair(3, 0));
  Write(Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=" + std::string(400, '9') + "\nCamera_ISP=0\n"));
  const auto [sensor, isp] = Lookup(kLink);
  EXPECT_EQ(isp, 0);
  EXPECT_TRUE(sensor < 0 || sensor > 6);  // atoi of an out-of-range text: no class
}

TEST_F(CameraDatabaseTest, TheFactoryAlwaysGivesAnObject) {
  struct Case {
    const char* what;
    std::string file;
    int32_t type;
    bool accessor;
  } cases[] = {
      {"HI162 on protocol 0", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=0\n"), 3, true},
      {"S5K5B3GX on protocol 1", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=4\nCamera_ISP=1\n"), 4, true},
      {"EV on protocol 1", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=6\nCamera_ISP=1\n"), 6, true},
      {"unknown protocol", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=3\nCamera_ISP=2\n"), 5, false},
      {"unknown sensor", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=9\nCamera_ISP=0\n"), 5, false},
      {"negative sensor", Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=-7\nCamera_ISP=0\n"), 5, false},
      {"no entry", "", 5, false},
  };
  for (const Case& c : cases) {
    Write(c.file);
    auto sensor = CSencorZorvUVC::CreateSensor(kLink, "Cam", m_dir.string());
    ASSERT_TRUE(sensor) << c.what;
    EXPECT_EQ(sensor->m_iSensorType, c.type) << c.what;
    EXPECT_EQ(static_cast<bool>(sensor->m_pExtUnit), c.accessor) << c.what;
    EXPECT_EQ(sensor->m_strSymbolicLink, kLink);
    if (c.type == 5) {
      EXPECT_NE(dynamic_cast<CSensor_UseProperty*>(sensor.get()), nullptr) << c.what;
    }
  }
  Write(Entry(0, "pid_0c13", "MultiS=0\nCamera_Sensor=1\nCamera_ISP=0\n"));
  EXPECT_NE(dynamic_cast<CSensor_IMX119*>(CSencorZorvUVC::CreateSensor(kLink, "", m_dir.string()).get()), nullptr);
}

TEST_F(CameraDatabaseTest, TheInstalledDatabaseNamesEverySimulatedModel) {
  const char* installed = std::getenv("LUMETRA_CAMERA_DATABASE");
  ASSERT_NE(installed, nullptr);
  fs::copy_file(installed, m_dir / "Zorv_Camera.ini", fs::copy_options::overwrite_existing);
  const std::pair<const char*, int32_t> links[] = {
      {"usb#vid_2e8a&pid_0c10&mi_00", 0}, {"usb#vid_2e8a&pid_0c11&mi_00", 1}, {"usb#vid_2e8a&pid_0c12&mi_00", 2},
      {"usb#vid_2e8a&pid_0c13&mi_00", 3}, {"usb#vid_2e8a&pid_0c14&mi_00", 4}, {"usb#vid_2e8a&pid_0c15&mi_00", 5},
      {"usb#vid_2e8a&pid_0c16&mi_00", 6}, {"usb#vid_2e8a&pid_0c31&mi_00", -1}};
  for (const auto& [link, sensor] : links) EXPECT_EQ(Lookup(link).first, sensor) << link;
  EXPECT_EQ(Lookup("usb#vid_2e8a&pid_0c20", "Lumetra Twin Camera HI").first, 3);
  EXPECT_EQ(Lookup("usb#vid_2e8a&pid_0c20", "Lumetra Twin Camera IMX").first, 1);
  EXPECT_EQ(Lookup("usb#vid_2e8a&pid_0c20", "Lumetra Twin Camera").first, -1);
}

}  // namespace
}  // namespace camera_test
