// The test module (win32_test_module.so, with its own resource table) for the module tests.
#pragma once
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline HMODULE LoadTestModule() {
  // ctest sets LUMETRA_DLL_PATH; a run by hand gets the build's library folder too.
  setenv("LUMETRA_DLL_PATH", WIN32_TEST_LIB_DIR, 0);
  static HMODULE module = LoadLibraryA("win32_test_module.dll");
  return module;
}
