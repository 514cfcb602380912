// Which host processes the transform serves. The check looks at the executable's own name, so
// each case runs this test program again under the host's name, as a child with a case to check.
#include <mfapi.h>
#include <mftransform.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "ModuleFixture.h"

namespace lumetra_test {
namespace {

constexpr char kCaseVariable[] = "LUMETRA_HOST_CASE";
constexpr char kStoreAppClass[] = "Windows.UI.Core.CoreWindow";

struct HostCase {
  const char* name;        // the case, as the child reads it
  const char* executable;  // the name the child runs under
  bool served;
  bool processingOn;
};

const HostCase kCases[] = {
    {"listed_desktop_app", "Bar.exe", true, false},
    {"preview_app_listed", "quennic(x86).exe", true, true},
    {"preview_app_unlisted", "quennic(x86).exe", false, false},
    {"store_app_skype", "wwahost.exe", true, true},
    {"store_app_first_in_z_order_decides", "wwahost.exe", true, false},
    {"store_app_minimised_or_hidden", "wwahost.exe", false, false},
    {"store_app_window_of_another_process", "wwahost.exe", false, false},
    {"store_app_empty_list", "wwahost.exe", false, false},
    {"multi_string_list", "Bar.exe", false, false},
};

// What the child sets up before it makes its transform object.
void PrepareCase(const std::string& name) {
  auto set = [](const std::string& desktop, const std::string& metro) { ModuleFixture::SetHostLists(desktop, metro); };
  if (name == "listed_desktop_app") set("Foo.exe, bar.exe", "");
  if (name == "preview_app_listed") set("quennic(x86).exe", "");
  if (name == "preview_app_unlisted") set("other.exe", "");
  if (name == "store_app_skype") {
    set("", "skype");
    CreateWindowExA(0, kStoreAppClass, "Skype", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  if (name == "store_app_first_in_z_order_decides") {
    set("", "camera,skype");
    CreateWindowExA(0, kStoreAppClass, "skype", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, kStoreAppClass, "Camera", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  if (name == "store_app_minimised_or_hidden") {
    set("", "skype");
    CreateWindowExA(0, kStoreAppClass, "skype", WS_VISIBLE | WS_MINIMIZE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    CreateWindowExA(0, kStoreAppClass, "skype", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  if (name == "store_app_window_of_another_process") {
    set("", "skype");
    win32::CreateWindowOfProcess(GetCurrentProcessId() + 1, kStoreAppClass, "skype", WS_VISIBLE);
  }
  if (name == "store_app_empty_list") {
    set("", "");
    CreateWindowExA(0, kStoreAppClass, "skype", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  if (name == "multi_string_list") {
    set("", "");
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Zorv\\Lumetra", 0, KEY_SET_VALUE, &key);
    const char multi[] = "bar.exe\0\0";
    RegSetValueExA(key, "DesktopApps", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
    RegCloseKey(key);
  }
}

using HostPolicyChild = ModuleFixture;

// Runs only inside a child started by the cases below.
TEST_F(HostPolicyChild, Check) {
  const char* name = std::getenv(kCaseVariable);
  if (name == nullptr) GTEST_SKIP() << "runs as the child of a host-policy case";
  const HostCase* c = nullptr;
  for (const HostCase& k : kCases)
    if (k.name == std::string(name)) c = &k;
  ASSERT_NE(c, nullptr) << name;
  ASSERT_EQ(Export<DllFunction>("DllRegisterServer")(), S_OK);
  PrepareCase(name);
  IMFTransform* transform = Create<IMFTransform>();
  ASSERT_NE(transform, nullptr);
  IMft0* control = nullptr;
  transform->QueryInterface(IID_PPV_ARGS(&control));
  UINT percent = 0;
  LONG enabled = 0;
  control->GetDspSetting(&percent, &enabled);
  EXPECT_EQ(enabled != 0, c->processingOn);
  // An unserved host fails every SetOutputType at once; a served one goes on to match the type.
  IMFMediaType* type = nullptr;
  MFCreateMediaType(&type);
  EXPECT_EQ(transform->SetOutputType(0, type, 0) != E_FAIL, c->served);
  type->Release();
  control->Release();
  transform->Release();
}

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostPolicy : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostPolicy, ServesWhatTheListsName) {
  const HostCase& c = GetParam();
  char pattern[] = "/tmp/lumetra-host-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path child = folder / c.executable;
  fs::copy_file("/proc/self/exe", child);
  fs::permissions(child, fs::perms::owner_all);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(kCaseVariable, c.name, 1);
    execl(child.c_str(), child.c_str(), "--gtest_filter=HostPolicyChild.Check", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " (child status " << status << ")";
}

INSTANTIATE_TEST_SUITE_P(Cases, HostPolicy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetra_test
