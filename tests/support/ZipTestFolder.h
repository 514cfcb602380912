// A scratch folder for the ZIP reader's tests: <root>/archive.zip is the archive under test,
// <root>/out the extraction folder, made the current directory while the fixture lives.
// Anything that appears in <root> besides those two was written outside the extraction
// folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace ziptest {

namespace fs = std::filesystem;

class ZipTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The corruption suites create and delete tens of thousands of small files: a memory
    // file system keeps that fast where there is one.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    if ((tmp == nullptr || tmp[0] == '\0') && ::access("/dev/shm", W_OK) == 0) dir = "/dev/shm";
    std::string pattern = dir + "/lumetra-zip-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    out_ = root_ / "out";
    archive_ = (root_ / "archive.zip").string();
    fs::create_directory(out_);
    previous_ = fs::current_path();
    fs::current_path(out_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void WriteArchive(const std::string& bytes) const { WriteBytes(archive_, bytes); }

 public:
  static void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string ReadBytes(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }


 protected:
  // Paths under `dir`, relative, folders with a trailing "/".
  static std::set<std::string> Tree(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string rel = fs::relative(e.path(), dir).string();
      if (e.is_directory() && !e.is_symlink()) rel += "/";
      names.insert(rel);
    }
    return names;
  }

  // True when nothing but the archive and the extraction folder lies in the root.
  bool NothingOutside() const {
    for (const auto& e : fs::directory_iterator(root_)) {
      const std::string n = e.path().filename().string();
      if (n != "archive.zip" && n != "out") return false;
    }
    return true;
  }

  void ClearOut() const {
    for (const auto& e : fs::directory_iterator(out_)) fs::remove_all(e.path());
  }

  fs::path root_, out_, previous_;
  std::string archive_;
};

}  // namespace ziptest
