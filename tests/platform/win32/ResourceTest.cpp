// Resources from the executable's own table and from a loaded library's table, string tables
// by language, and the version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "ModuleTestSupport.h"

namespace {

std::string ResourceText(HMODULE module, LPCSTR name, LPCSTR type, WORD language = 0) {
  HRSRC r = language ? FindResourceExA(module, type, name, language) : FindResourceA(module, name, type);
  if (r == nullptr) return "<missing>";
  const void* bytes = LockResource(LoadResource(module, r));
  return std::string(static_cast<const char*>(bytes), SizeofResource(module, r));
}

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = LoadTestModule();
    ASSERT_NE(module, nullptr);
    SetThreadUILanguage(0x0409);
  }
  void TearDown() override { SetThreadUILanguage(0); }
  HMODULE module = nullptr;
  const std::string dir = WIN32_TEST_RESOURCES;
};

TEST_F(ResourceTest, EachModuleAnswersFromItsOwnTable) {
  const std::string exeIni = ReadWhole(dir + "/exe.ini");
  EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(214), "INI"), exeIni);
  EXPECT_EQ(ResourceText(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(214), "INI"), exeIni);
  EXPECT_EQ(ResourceText(module, MAKEINTRESOURCEA(214), "INI"), ReadWhole(dir + "/module.ini"));
  // Type names compare without case, "#214" is the number 214, numeric types work.
  EXPECT_EQ(ResourceText(module, "#214", "ini"), ReadWhole(dir + "/module.ini"));
  EXPECT_EQ(ResourceText(module, MAKEINTRESOURCEA(7), RT_RCDATA), ReadWhole(dir + "/blob.bin"));
  // A table linked in from a static library joins the executable's own.
  EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(215), "OPENCL"), ReadWhole(dir + "/static.bin"));
  EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(215), "OPENCL"), nullptr);
  // The executable's table does not leak into the module's lookups and back.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(7), RT_RCDATA), nullptr);
}

TEST_F(ResourceTest, MissingResourcesGiveTheSystemsErrors) {
  struct Case {
    LPCSTR name;
    LPCSTR type;
    DWORD error;
  } cases[] = {
      {MAKEINTRESOURCEA(215), "INI", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(214), "OPENCL", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {MAKEINTRESOURCEA(214), RT_RCDATA, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"#x", "INI", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, c.name, c.type), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(FindResourceA(reinterpret_cast<HMODULE>(0x10), MAKEINTRESOURCEA(214), "INI"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadResource(module, nullptr), nullptr);
  EXPECT_EQ(SizeofResource(module, nullptr), 0u);
}

TEST_F(ResourceTest, LanguageFollowsTheThreadsUiLanguage) {
  const std::string en = ReadWhole(dir + "/exe.ini"), zh = ReadWhole(dir + "/exe_zh.ini");
  struct Case {
    LANGID ui;
    const std::string* expected;
  } cases[] = {
      {0x0409, &en}, {0x0804, &zh},
      {0x0C04, &zh},  // another Chinese: same primary language
      {0x0407, &en},  // no German: English (United States)
  };
  for (const Case& c : cases) {
    SetThreadUILanguage(c.ui);
    EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(214), "INI"), *c.expected) << c.ui;
  }
  EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(214), "INI", 0x0804), zh);
  EXPECT_EQ(FindResourceExA(nullptr, "INI", MAKEINTRESOURCEA(214), 0x0404), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
}

TEST_F(ResourceTest, LoadStringPicksTheLanguageTable) {
  struct Case {
    LANGID language;
    UINT id;
    const char* text;
  } cases[] = {
      {1033, 100, "SampleMft0"}, {1033, 101, "Original"}, {1033, 103, "Dim Light"}, {1033, 107, "Auto"},
      {4, 103, "烛光"},          {2052, 105, "强光"},     {4100, 107, "自动"},       {1028, 103, "燭光"},
      {3076, 105, "強光"},       {5124, 107, "自動"},     {2052, 101, "原始影像"},   {5124, 102, "Zorv HDR"},
      {1033, 99, ""},            {1033, 108, ""},
      {2052, 100, ""},  // the Chinese tables lack 100; the block of the language decides
  };
  for (const Case& c : cases) {
    SetThreadUILanguage(c.language);
    char buffer[260] = "x";
    const int n = LoadStringA(module, c.id, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << c.language << " " << c.id;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}

TEST_F(ResourceTest, LoadStringCutsWholeCharactersOnly) {
  SetThreadUILanguage(2052);
  struct Case {
    int size;
    const char* text;
  } cases[] = {{1, ""}, {3, ""}, {4, "烛"}, {6, "烛"}, {7, "烛光"}};
  for (const Case& c : cases) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(LoadStringA(module, 103, buffer, c.size), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing past the given size
  }
  EXPECT_EQ(LoadStringA(module, 103, nullptr, 10), 0);
}

TEST_F(ResourceTest, VersionBlockOfALoadedModule) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(module, path, MAX_PATH), 0u);
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  EXPECT_FALSE(GetFileVersionInfoA(path, 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000088u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000088u);

  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(*translation, 0x04B00409u);

  struct Case {
    const char* key;
    const char* value;
  } strings[] = {{"FileVersion", "1.0.0.136"}, {"ProductVersion", "1.0.0.136"}, {"FileDescription", "Lumetra"},
                 {"productname", "Lumetra"},   {"InternalName", "Lumetra.dll"},  {"OriginalFilename", "Lumetra.dll"}};
  for (const Case& c : strings) {
    char* text = nullptr;
    const std::string sub = std::string("\\StringFileInfo\\040904b0\\") + c.key;
    ASSERT_TRUE(VerQueryValueA(block.data(), sub.c_str(), reinterpret_cast<LPVOID*>(&text), &length)) << c.key;
    EXPECT_STREQ(text, c.value);
    EXPECT_EQ(length, std::strlen(c.value) + 1);
  }
  LPVOID none = nullptr;
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Comments", &none, &length));
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\080404B0\\FileVersion", &none, &length));
}

TEST_F(ResourceTest, FilesWithoutVersionBlock) {
  DWORD handle = 0;
  EXPECT_EQ(GetFileVersionInfoSizeA((dir + "/version.txt").c_str(), &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  EXPECT_EQ(GetFileVersionInfoSizeA(exe, &handle), 0u);  // the test executable carries none
  EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent/x.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
