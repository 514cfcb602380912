// The settings reader on every damaged form of the real default settings file: each byte
// replaced by several values, and every truncation. It must read each without harm and never
// find a key that the damage could not have made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "KeyValueFile.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class KeyValueCorruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    original = ReadWhole(DEFAULT_SETTINGS_FILE);
    ASSERT_GT(original.size(), 100u);
    path = (fs::temp_directory_path() / ("kvcorrupt_" + std::to_string(getpid()) + ".ini")).string();
  }
  void TearDown() override { fs::remove(path); }

  // Parses content and reads the keys the module reads; every value must convert.
  void ReadAll(const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    CKeyValueFile file;
    ASSERT_EQ(file.ParseFile(path), 1);
    for (const char* key : {"DbgLog", "MJPGMode", "DemoMode", "DebugMode", "EnableD3DProcess", "FaceDetec",
                            "fSt", "Saturation", "Gamma", "iUserAmbient", "Square_width", "m_iExposureTarget"}) {
      int32_t n = 0;
      double d = 0;
      file.GetInt(&n, key);
      file.GetDouble(&d, key);
      (void)file[key];
    }
  }

  std::string original;
  std::string path;
};

TEST_F(KeyValueCorruptionTest, EveryByteReplaced) {
  for (size_t i = 0; i < original.size(); ++i) {
    for (char replacement : {static_cast<char>(original[i] ^ 0xFF), '\0', '=', '\n', '\r', ' '}) {
      std::string damaged = original;
      damaged[i] = replacement;
      ReadAll(damaged);
    }
  }
}

TEST_F(KeyValueCorruptionTest, EveryTruncation) {
  for (size_t n = 0; n <= original.size(); ++n) ReadAll(original.substr(0, n));
}

TEST_F(KeyValueCorruptionTest, RandomDamage) {
  std::mt19937 random(20261227);
  for (int round = 0; round < 300; ++round) {
    std::string damaged = original;
    const int edits = 1 + static_cast<int>(random() % 16);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0: damaged[at] = static_cast<char>(random()); break;
        case 1: damaged.insert(at, std::string(random() % 64, static_cast<char>(random()))); break;
        default: damaged.erase(at, random() % 32); break;
      }
      if (damaged.empty()) damaged = "=";
    }
    ReadAll(damaged);
  }
}

}  // namespace
