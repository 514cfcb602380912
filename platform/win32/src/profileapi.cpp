#include "win32/profileapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "win32/debugapi.h"

namespace {

// The same bounds as the module's settings reader: a profile file is small text, so anything
// larger is not one, and a longer line is skipped rather than kept.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
constexpr size_t kMaxLineLength = 64 * 1024;

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// One file's values by folded section and key name; the first of a repeated key counts.
struct Profile {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::map<std::string, std::map<std::string, std::string>> sections;

  bool Describes(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size && modified.tv_sec == st.st_mtim.tv_sec &&
           modified.tv_nsec == st.st_mtim.tv_nsec && changed.tv_sec == st.st_ctim.tv_sec &&
           changed.tv_nsec == st.st_ctim.tv_nsec;
  }
};

void Parse(const std::string& text, Profile* profile) {
  std::map<std::string, std::string>* section = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const size_t length = end - at;
    const std::string line = length <= kMaxLineLength ? Trim(text.substr(at, length)) : std::string();
    at = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      section = close != std::string::npos ? &profile->sections[Fold(Trim(line.substr(1, close - 1)))] : nullptr;
      continue;
    }
    if (section == nullptr) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string v = Trim(line.substr(equals + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    section->try_emplace(Fold(Trim(line.substr(0, equals))), std::move(v));
  }
}

// Reads a regular file of bounded size whole; null for anything else. Opened without blocking,
// so a FIFO planted under the name cannot hold the caller.
std::shared_ptr<const Profile> Load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::shared_ptr<Profile> profile;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    OutputDebugStringA(("profile: " + path + " is not a regular file of at most 16 MiB; not read\n").c_str());
  } else {
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
    profile = std::make_shared<Profile>();
    profile->device = st.st_dev;
    profile->inode = st.st_ino;
    profile->size = st.st_size;
    profile->modified = st.st_mtim;
    profile->changed = st.st_ctim;
    Parse(text, profile.get());
  }
  ::close(fd);
  return profile;
}

// The parsed file, read again only when it changed: callers look keys up one at a time, and a
// database of thousands of sections would otherwise be read thousands of times.
std::shared_ptr<const Profile> Cached(const std::string& path) {
  static std::mutex mutex;
  static auto* cache = new std::map<std::string, std::shared_ptr<const Profile>>;  // kept to process exit
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  {
    std::lock_guard lock(mutex);
    auto it = cache->find(path);
    if (it != cache->end() && it->second->Describes(st)) return it->second;
  }
  std::shared_ptr<const Profile> loaded = Load(path);
  std::lock_guard lock(mutex);
  if (loaded) (*cache)[path] = loaded;
  else cache->erase(path);
  return loaded;
}

// The value when the file has it; false for a missing file, section or key.
bool FindValue(const char* section, const char* key, const char* fileName, std::string* value) {
  std::string path = fileName;
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::shared_ptr<const Profile> profile = Cached(path);
  if (!profile) return false;
  const auto s = profile->sections.find(Fold(section));
  if (s == profile->sections.end()) return false;
  const auto k = s->second.find(Fold(key));
  if (k == s->second.end()) return false;
  *value = k->second;
  return true;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::string value;
  const bool found = section != nullptr && key != nullptr && fileName != nullptr && FindValue(section, key, fileName, &value);
  if (!found) value = defaultValue != nullptr ? Trim(defaultValue) : std::string();
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  SetLastError(found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return static_cast<DWORD>(n);
}
