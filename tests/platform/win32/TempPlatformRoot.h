// A fresh platform root per test: LUMETRA_PLATFORM_ROOT points into a new temporary folder for
// the test's life, so registry hives and shared-memory names never leak between tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempPlatformRoot {
 public:
  TempPlatformRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumetra-root-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_base = tmpl;
    m_root = m_base + "/platform";
    setenv("LUMETRA_PLATFORM_ROOT", m_root.c_str(), 1);
  }
  ~TempPlatformRoot() {
    unsetenv("LUMETRA_PLATFORM_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
  }
  TempPlatformRoot(const TempPlatformRoot&) = delete;
  TempPlatformRoot& operator=(const TempPlatformRoot&) = delete;

  const std::string& root() const { return m_root; }
  // A scratch folder beside the root, for a test's own files.
  const std::string& scratch() const { return m_base; }
  std::string hive(const char* rootKey) const { return m_root + "/registry/" + rootKey + ".hive"; }

 private:
  std::string m_base;
  std::string m_root;
};
