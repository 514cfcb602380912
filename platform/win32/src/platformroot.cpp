#include "win32/platformroot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32/debugapi.h"

namespace win32 {
namespace {

void trace(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }

DWORD errorFromErrno(int e) {
  switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Creates one folder level if missing (0700) and checks that what is there is ours and closed.
bool ensurePrivateDir(const std::string& path, bool mustBeOurs, DWORD* error) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    const int e = errno;
    trace("platform: cannot create " + path + ": " + std::strerror(e));
    *error = errorFromErrno(e);
    return false;
  }
  if (!mustBeOurs) return true;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int e = errno;
    trace("platform: cannot examine " + path + ": " + std::strerror(e));
    *error = errorFromErrno(e);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    trace("platform: refusing state folder " + path +
          ": it must be a folder of the current user that no one else may write");
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

}  // namespace

std::string PlatformRootPath() {
  if (const char* root = std::getenv("LUMETRA_PLATFORM_ROOT"); root != nullptr && root[0] != '\0') {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return std::string(run) + "/lumetra-platform";
  }
  return "/tmp/lumetra-platform-" + std::to_string(::geteuid());
}

bool PlatformStateDir(const char* sub, std::string& path, DWORD* error) {
  DWORD ignored = 0;
  if (error == nullptr) error = &ignored;
  const std::string root = PlatformRootPath();
  // The parents of an explicitly given root are the caller's business; they are created when
  // missing (a test's fresh temporary folder) but not checked.
  for (size_t slash = root.find('/', 1); slash != std::string::npos; slash = root.find('/', slash + 1)) {
    const std::string parent = root.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 && !ensurePrivateDir(parent, false, error)) return false;
  }
  if (!ensurePrivateDir(root, true, error)) return false;
  path = root + "/" + sub;
  return ensurePrivateDir(path, true, error);
}

}  // namespace win32
