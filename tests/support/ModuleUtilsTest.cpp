// The module's base name and version text, and the extraction of its resources to files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FileUtils.h"
#include "ModuleUtils.h"

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ModuleUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("support_module_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    SetModuleInstance(nullptr);
    for (void* h : handles) dlclose(h);
    fs::remove_all(root);
  }
  // Loads a copy of the test module under `relative` and makes it the module instance.
  HMODULE LoadAs(const fs::path& relative) {
    const fs::path target = root / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(SUPPORT_TEST_MODULE, target);
    void* h = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    if (h == nullptr) return nullptr;
    handles.push_back(h);
    HMODULE m = win32::ModuleFromAddress(dlsym(h, "SupportTestModuleMarker"));
    SetModuleInstance(m);
    return m;
  }
  fs::path root;
  std::vector<void*> handles;
};

TEST_F(ModuleUtilsTest, BaseNameWithoutFolderAndExtension) {
  for (const char* name : {"Lumetra.dll", "a/b/c/d/e/Lumetra.dll", "Lumetra.DLL", "Lumetra.so", "Lumetra.dll.dll",
                           "Lumetra"}) {
    ASSERT_NE(LoadAs(fs::path(std::to_string(handles.size())) / name), nullptr);
    EXPECT_EQ(GetModuleBaseName(), "Lumetra") << name;
  }
}

TEST_F(ModuleUtilsTest, DescriptionCarriesTheFileVersion) {
  ASSERT_NE(LoadAs("Lumetra.so"), nullptr);
  EXPECT_EQ(GetModuleDescription(), "Lumetra V 1.0.0.136");
  EXPECT_EQ(GetFileVersionString((root / "Lumetra.so").c_str()), "V 1.0.0.136");
  std::ofstream(root / "plain.txt") << "no version here";
  EXPECT_EQ(GetFileVersionString((root / "plain.txt").c_str()), "");
  EXPECT_EQ(GetFileVersionString((root / "missing.dll").c_str()), "");
  // A module without version block: its description ends in the blank.
  SetModuleInstance(nullptr);
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  EXPECT_EQ(GetModuleDescription(), fs::path(exe).stem().string() + " ");
}

TEST_F(ModuleUtilsTest, ExtractResourceToFile) {
  // The executable's own table until a module instance is set.
  const fs::path out = root / "settings.ini";
  ExtractResourceToFile(out.string(), 214, "INI");
  EXPECT_EQ(ReadWhole(out), ReadWhole(SUPPORT_TEST_EXE_INI));
  ASSERT_NE(LoadAs("Lumetra.so"), nullptr);
  ExtractResourceToFile(out.string(), 214, "INI");  // overwrites byte for byte, CR LF kept
  EXPECT_EQ(ReadWhole(out), ReadWhole(SUPPORT_TEST_MODULE_INI));

  ExtractResourceToFile((root / "none.bin").string(), 999, "INI");
  EXPECT_FALSE(FileExists((root / "none.bin").string()));
  ExtractResourceToFile((root / "none.bin").string(), 214, "ZIP");
  EXPECT_FALSE(FileExists((root / "none.bin").string()));
  ExtractResourceToFile((root / "missing" / "x.ini").string(), 214, "INI");  // returns quietly
  EXPECT_FALSE(fs::exists(root / "missing"));
}

TEST(FileExistsTest, FilesFoldersAndMissingPaths) {
  const fs::path dir = fs::temp_directory_path() / ("support_exists_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(FileExists((dir / "file").string()), 1);
  EXPECT_EQ(FileExists(dir.string()), 0);
  EXPECT_EQ(FileExists((dir / "missing").string()), 0);
  EXPECT_EQ(FileExists((dir / "missing" / "file").string()), 0);
  EXPECT_EQ(FileExists(""), 0);
  fs::remove_all(dir);
}

}  // namespace
