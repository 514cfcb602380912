// Profile files: names without regard to case, blanks and quotes removed, values cut to the
// buffer, defaults for whatever is missing, backslashes as separators.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Read(const char* section, const char* key, const std::string& file, const char* def = "-", DWORD size = 260) {
  std::string buffer(size == 0 ? 1 : size, '#');
  const DWORD n = GetPrivateProfileStringA(section, key, def, buffer.data(), size, file.c_str());
  if (size == 0) return "(" + std::to_string(n) + ")";
  EXPECT_EQ(n, std::strlen(buffer.c_str()));
  return buffer.c_str();
}

TEST(ProfileApiTest, ReadsValuesTheWayProfileFilesAreRead) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("profile-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "t.ini").string();
  std::ofstream(file) << "top=1\n[One]\r\n  Key = spaced value  \r\n;Key=comment\nquoted=\"q v\"\nempty=\nnoequals\n"
                      << "[ two ]\nkey=2\n[One]\nlater=3\n";
  EXPECT_EQ(Read("one", "KEY", file), "spaced value");
  EXPECT_EQ(Read("One", "quoted", file), "q v");
  EXPECT_EQ(Read("One", "empty", file), "");
  EXPECT_EQ(Read("One", "noequals", file), "-");
  EXPECT_EQ(Read("TWO", "key", file), "2");
  EXPECT_EQ(Read("One", "later", file), "3");
  EXPECT_EQ(Read("One", "top", file), "-");
  EXPECT_EQ(Read("Three", "key", file), "-");
  EXPECT_EQ(Read("One", "Key", file, "-", 6), "space");
  EXPECT_EQ(Read("One", "Key", file, "-", 0), "(0)");
  EXPECT_EQ(Read("One", "Key", (dir.string() + "\\t.ini")), "spaced value");
  EXPECT_EQ(Read("One", "Key", (dir / "missing.ini").string(), " d "), "d");
  EXPECT_EQ(Read(nullptr, "Key", file), "-");
  fs::remove_all(dir);
}

}  // namespace
