// Module handles and paths, and LoadLibraryA's search.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "ModuleTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string ModulePath(HMODULE m) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(m, path, MAX_PATH);
  return path;
}

TEST(ModuleTest, ExecutableHandleAndPath) {
  HMODULE exe = GetModuleHandleA(nullptr);
  ASSERT_NE(exe, nullptr);
  EXPECT_EQ(win32::ModuleFromAddress(reinterpret_cast<const void*>(&ModulePath)), exe);
  EXPECT_EQ(ModulePath(nullptr), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(ModulePath(exe), ModulePath(nullptr));
  EXPECT_EQ(GetModuleHandleA(fs::path(ModulePath(nullptr)).filename().c_str()), exe);
  HMODULE fromAddress = nullptr;
  EXPECT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(&ModulePath), &fromAddress));
  EXPECT_EQ(fromAddress, exe);
  // The platform library is a module of its own.
  HMODULE win32 = win32::ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleFileNameA));
  EXPECT_NE(win32, exe);
  EXPECT_EQ(fs::path(ModulePath(win32)).filename(), "libwin32.so");
}

TEST(ModuleTest, FileNameThatDoesNotFitIsCutAndTerminated) {
  const std::string full = ModulePath(nullptr);
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(buffer), full.substr(0, 4));
  EXPECT_EQ(buffer[5], 'x');
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1000), buffer, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleTest, WindowsNamesMapToPlatformLibraries) {
  struct Case {
    const char* windows;
    const char* platform;
  } cases[] = {{"dbghelp.dll", "dbghelp.so"}, {"Lumetra.DLL", "Lumetra.so"}, {"dbghelp", "dbghelp.so"},
               {"dbghelp.", "dbghelp"},       {"libz.so.1", "libz.so.1"},   {"/a.b/c.dll", "/a.b/c.so"},
               {"/a.b/c", "/a.b/c.so"}};
  for (const Case& c : cases) EXPECT_EQ(win32::PlatformLibraryName(c.windows), c.platform) << c.windows;
}

TEST(ModuleTest, LoadLibraryGetProcAddressFreeLibrary) {
  HMODULE m = LoadTestModule();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(fs::path(ModulePath(m)).filename(), "win32_test_module.so");
  EXPECT_EQ(GetModuleHandleA("win32_test_module.dll"), m);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto self = reinterpret_cast<HMODULE (*)()>(GetProcAddress(m, "TestModuleSelf"));
  EXPECT_EQ(self(), m);
  // Only the module's own symbols: not those of its dependencies, no ordinals.
  EXPECT_EQ(GetProcAddress(m, "GetModuleFileNameA"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);

  HMODULE again = LoadLibraryA("WIN32_TEST_MODULE.DLL");  // a loaded library is found by name
  EXPECT_EQ(again, m);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(answer(), 42);  // still loaded: one reference left

  EXPECT_EQ(LoadLibraryA("no_such_library.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1000)));
}

class SearchOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("win32_search_" + std::to_string(getpid()));
    fs::create_directories(root / "first");
    fs::create_directories(root / "second");
    fs::create_directories(root / "beside");
    const char* saved = std::getenv("LUMETRA_DLL_PATH");
    savedPath = saved ? saved : "";
    source = ModulePath(LoadTestModule());
  }
  void TearDown() override {
    setenv("LUMETRA_DLL_PATH", savedPath.c_str(), 1);
    fs::remove_all(root);
  }
  void CopyAs(const fs::path& to) { fs::copy_file(source, to, fs::copy_options::overwrite_existing); }

  fs::path root;
  std::string savedPath;
  std::string source;
};

TEST_F(SearchOrderTest, DllPathFoldersInOrderThenBesideTheCaller) {
  CopyAs(root / "second" / "searchmod_a.so");
  CopyAs(root / "first" / "searchmod_a.so");
  CopyAs(root / "second" / "searchmod_b.so");
  setenv("LUMETRA_DLL_PATH", ((root / "first").string() + ":" + (root / "second").string()).c_str(), 1);
  HMODULE a = LoadLibraryA("searchmod_a.dll");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ModulePath(a), (root / "first" / "searchmod_a.so").string());
  HMODULE b = LoadLibraryA("searchmod_b.dll");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ModulePath(b), (root / "second" / "searchmod_b.so").string());

  // Without the variable a library beside the calling module is found, but not by a caller
  // elsewhere.
  CopyAs(root / "beside" / "searchmod_c.so");
  CopyAs(root / "beside" / "searchmod_d.so");
  unsetenv("LUMETRA_DLL_PATH");
  EXPECT_EQ(LoadLibraryA("searchmod_d.dll"), nullptr);
  HMODULE c = LoadLibraryA((root / "beside" / "searchmod_c.so").c_str());
  ASSERT_NE(c, nullptr);
  auto loadFromC = reinterpret_cast<HMODULE (*)(const char*)>(GetProcAddress(c, "TestModuleLoadLibrary"));
  ASSERT_NE(loadFromC, nullptr);
  HMODULE d = loadFromC("searchmod_d.dll");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ModulePath(d), (root / "beside" / "searchmod_d.so").string());

  // A file that is found but is no library ends the search.
  std::ofstream(root / "first" / "searchmod_e.so") << "not an ELF file";
  CopyAs(root / "second" / "searchmod_e.so");
  setenv("LUMETRA_DLL_PATH", ((root / "first").string() + ":" + (root / "second").string()).c_str(), 1);
  EXPECT_EQ(LoadLibraryA("searchmod_e.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  for (HMODULE m : {a, b, d, c}) EXPECT_TRUE(FreeLibrary(m));
}

}  // namespace
