#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <optional>
#include <string>

#include "win32/platformroot.h"
#include <gtest/gtest.h>

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(PlatformRoot, ChosenFromTheEnvironment) {
  const std::string uid = std::to_string(geteuid());
  struct Case {
    std::optional<std::string> root, runtime;
    std::string expected;
  } cases[] = {
      {"/tmp/x/root", "/run/user/1", "/tmp/x/root"},
      {"/tmp/x/root//", std::nullopt, "/tmp/x/root"},
      {std::nullopt, "/run/user/1", "/run/user/1/lumetra-platform"},
      {"", "relative/dir", "/tmp/lumetra-platform-" + uid},
      {std::nullopt, std::nullopt, "/tmp/lumetra-platform-" + uid},
  };
  for (const Case& c : cases) {
    ScopedEnv root("LUMETRA_PLATFORM_ROOT", c.root);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(win32::PlatformRootPath(), c.expected) << c.root.value_or("(unset)") << " " << c.runtime.value_or("(unset)");
  }
}

TEST(PlatformRoot, StateFoldersArePrivate) {
  char tmpl[] = "/tmp/lumetra-rootdirs-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = std::string(tmpl) + "/a/b";
  ScopedEnv env("LUMETRA_PLATFORM_ROOT", root);
  std::string path;
  DWORD error = 0;
  ASSERT_TRUE(win32::PlatformStateDir("registry", path, &error));
  EXPECT_EQ(path, root + "/registry");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A root that is a link to somewhere else is not trusted.
  const std::string link = std::string(tmpl) + "/link";
  ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
  ScopedEnv linked("LUMETRA_PLATFORM_ROOT", link);
  EXPECT_FALSE(win32::PlatformStateDir("registry", path, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  std::string cmd = std::string("rm -rf ") + tmpl;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
