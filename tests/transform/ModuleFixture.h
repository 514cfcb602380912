// A machine of its own for each test: a private platform root (registry, shared memory), a
// temporary folder, the captured trace, and for the module's suites a copy of the module in a
// folder of its own, so that a settings file can be put beside it or left out.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "IMft0.h"

namespace lumetra_test {

namespace fs = std::filesystem;

using DllFunction = HRESULT (*)();

// A machine of its own: a private platform root, a temporary folder, and the trace captured.
class MachineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lumetra-transform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "platform");
    fs::create_directories(m_root / "temp");
    setenv("LUMETRA_PLATFORM_ROOT", (m_root / "platform").c_str(), 1);
    setenv("TMPDIR", (m_root / "temp").c_str(), 1);
    m_receiver = win32::SetDebugOutputReceiver([this](const char* text) {
      std::lock_guard lock(m_traceMutex);
      m_trace.emplace_back(text);
    });
  }

  void TearDown() override {
    win32::SetDebugOutputReceiver(std::move(m_receiver));
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  // Public for cases that set up a machine before their fixture exists.
 public:
  static std::string ExecutableName() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(p.find_last_of('/') + 1);
  }

  static void SetHostLists(const std::string& desktop, const std::string& metro) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Zorv\\Lumetra", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "DesktopApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.c_str()),
                   static_cast<DWORD>(desktop.size() + 1));
    RegSetValueExA(key, "MetroApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(metro.c_str()),
                   static_cast<DWORD>(metro.size() + 1));
    RegCloseKey(key);
  }

 protected:
  bool TraceHas(const std::string& text) { return TraceCount(text) != 0; }

  // Lines of the trace that contain `text`.
  int TraceCount(const std::string& text) {
    std::lock_guard lock(m_traceMutex);
    int n = 0;
    for (const std::string& line : m_trace) n += line.find(text) != std::string::npos;
    return n;
  }

  std::vector<std::string> Trace() {
    std::lock_guard lock(m_traceMutex);
    return m_trace;
  }

  fs::path m_root;
  std::mutex m_traceMutex;
  std::vector<std::string> m_trace;
  win32::DebugOutputReceiver m_receiver;
};

// The machine with a copy of the module in a folder of its own, so that a settings file can be
// put beside it or left out. The module stays loaded: each test is a process of its own, and the
// platform's class lookup holds the module loaded too, as a process does until it frees unused
// libraries.
class ModuleFixture : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(m_root / "module");
    const char* built = std::getenv("LUMETRA_MODULE");
    ASSERT_NE(built, nullptr) << "LUMETRA_MODULE names the built module";
    m_modulePath = m_root / "module" / "Lumetra.so";
    fs::copy_file(built, m_modulePath);
  }

  // Writes the settings file beside the module (call before LoadModule).
  void WriteSettings(const std::string& text) { std::ofstream(m_root / "module" / "Lumetra.ini") << text; }

  void LoadModule() {
    m_module = dlopen(m_modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_module, nullptr) << dlerror();
  }

  template <class F>
  F Export(const char* name) {
    if (m_module == nullptr) LoadModule();
    return reinterpret_cast<F>(dlsym(m_module, name));
  }

  // Registers the module with this test's executable as a supported host.
  void RegisterModuleAndHost() {
    ASSERT_EQ(Export<DllFunction>("DllRegisterServer")(), S_OK);
    SetHostLists(ExecutableName(), "");
  }

 protected:
  // A transform object made the way the pipeline makes it: through the registry by CLSID.
  template <class Interface>
  Interface* Create() {
    Interface* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Mft0, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object)), S_OK);
    return object;
  }

  fs::path m_modulePath;
  void* m_module = nullptr;
};

}  // namespace lumetra_test
