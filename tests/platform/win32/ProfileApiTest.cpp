// Profile files: names without regard to case, blanks and quotes removed, values cut to the
// buffer, defaults for whatever is missing, backslashes as separators.
#include <gtest/gtest.h>
#include <windows.h>

#include <sys/stat.h>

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

// Bytes this process has read through read(2) so far.
uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

// Only a regular file of bounded size is read, without blocking on a FIFO or reading a device
// without end; a line longer than the bound is skipped; the file is read once however many keys
// are looked up, and again when it changes.
TEST(ProfileApiTest, ReadsOnlyBoundedRegularFilesAndEachOnce) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("profile-guards-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string fifo = (dir / "fifo.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Read("s", "k", fifo), "-");
  fs::create_symlink("/dev/zero", dir / "zero.ini");
  EXPECT_EQ(Read("s", "k", (dir / "zero.ini").string()), "-");

  const std::string large = (dir / "large.ini").string();
  std::ofstream(large) << "[s]\nk=v\n";
  fs::resize_file(large, 16 * 1024 * 1024 + 1);
  EXPECT_EQ(Read("s", "k", large), "-");
  fs::resize_file(large, 16 * 1024 * 1024);
  EXPECT_EQ(Read("s", "k", large), "v");
  fs::remove(large);

  const std::string longLine = (dir / "long.ini").string();
  std::ofstream(longLine) << "[s]\nk=" << std::string(64 * 1024, 'x') << "\nother=2\n";
  EXPECT_EQ(Read("s", "k", longLine), "-");
  EXPECT_EQ(Read("s", "other", longLine), "2");

  const std::string many = (dir / "many.ini").string();
  {
    std::ofstream out(many);
    for (int n = 0; n < 2000; ++n) out << "[Section_" << n << "]\nName=camera " << n << "\n";
  }
  const uint64_t size = fs::file_size(many);
  const uint64_t before = BytesRead();
  for (int n = 0; n < 2000; ++n) ASSERT_EQ(Read(("Section_" + std::to_string(n)).c_str(), "Name", many), "camera " + std::to_string(n));
  EXPECT_LT(BytesRead() - before, 2 * size);
  std::ofstream(many) << "[Section_0]\nName=renamed\n";
  EXPECT_EQ(Read("Section_0", "Name", many), "renamed");
  EXPECT_EQ(Read("Section_1", "Name", many), "-");
  fs::remove_all(dir);
}

}  // namespace
