#include "fileattributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace win32 {
namespace {

constexpr const char* kAttributeName = "user.win32.attributes";

// Files on file systems without user extended attributes (some tmpfs, some network mounts).
struct SideTable {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, DWORD> bits;
};
SideTable& sideTable() {
  static SideTable* t = new SideTable;  // outlives every static destructor that might touch files
  return *t;
}

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM; }

bool IsDotName(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = path.substr(start, end - start);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

DWORD RecordedAttributes(const std::string& path, const struct stat& st) {
  char text[32];
  const ssize_t n = ::getxattr(path.c_str(), kAttributeName, text, sizeof text - 1);
  if (n > 0) {
    text[n] = '\0';
    return static_cast<DWORD>(std::strtoul(text, nullptr, 16)) & kRecordedAttributes;
  }
  SideTable& t = sideTable();
  std::lock_guard lock(t.mutex);
  auto it = t.bits.find({st.st_dev, st.st_ino});
  return it == t.bits.end() ? 0 : it->second;
}

bool RecordAttributes(const std::string& path, int fd, const struct stat& st, DWORD bits) {
  bits &= kRecordedAttributes;
  int rc;
  if (bits == 0) {
    rc = fd >= 0 ? ::fremovexattr(fd, kAttributeName) : ::removexattr(path.c_str(), kAttributeName);
    if (rc != 0 && errno == ENODATA) rc = 0;
  } else {
    char text[16];
    const int len = std::snprintf(text, sizeof text, "0x%x", bits);
    rc = fd >= 0 ? ::fsetxattr(fd, kAttributeName, text, static_cast<size_t>(len), 0)
                 : ::setxattr(path.c_str(), kAttributeName, text, static_cast<size_t>(len), 0);
  }
  SideTable& t = sideTable();
  std::lock_guard lock(t.mutex);
  if (rc == 0) {
    t.bits.erase({st.st_dev, st.st_ino});
    return true;
  }
  if (!Unsupported(errno)) return false;
  if (bits == 0)
    t.bits.erase({st.st_dev, st.st_ino});
  else
    t.bits[{st.st_dev, st.st_ino}] = bits;
  return true;
}

void ForgetAttributes(const struct stat& st) {
  SideTable& t = sideTable();
  std::lock_guard lock(t.mutex);
  t.bits.erase({st.st_dev, st.st_ino});
}

DWORD ReportedAttributes(const std::string& path, const struct stat& st) {
  DWORD attributes = RecordedAttributes(path, st);
  if (S_ISDIR(st.st_mode)) attributes |= 0x10u;         // FILE_ATTRIBUTE_DIRECTORY
  else if ((st.st_mode & S_IWUSR) == 0) attributes |= 0x01u;  // FILE_ATTRIBUTE_READONLY
  if (IsDotName(path)) attributes |= 0x02u;              // FILE_ATTRIBUTE_HIDDEN
  return attributes == 0 ? 0x80u /*FILE_ATTRIBUTE_NORMAL*/ : attributes;
}

}  // namespace win32
