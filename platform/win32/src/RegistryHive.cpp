#include "RegistryHive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "win32/debugapi.h"
#include "win32/platformroot.h"
#include "win32/winreg.h"

namespace win32::registry {
namespace {

constexpr std::string_view kHeader = "lumetra-registry-hive 1";
// Far above any registry this platform writes; a larger file is not a hive of ours.
constexpr uint64_t kMaxHiveSize = 64ull << 20;

void trace(const std::string& text) { OutputDebugStringA((text + "\n").c_str()); }

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void escapeTo(std::string& out, std::string_view s) {
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%' || c == '\\') {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c < 0x20 || c == 0x7F) {
      return false;
    } else {
      out += static_cast<char>(c);
    }
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Walks (creating) the key named by an escaped path; null when the path is malformed.
Key* keyForPath(Key& root, std::string_view path) {
  Key* key = &root;
  if (path.empty()) return key;
  std::string name;
  for (std::string_view part : split(path, '\\')) {
    if (part.empty() || !unescape(part, name)) return nullptr;
    key = &key->FindOrCreate(name, nullptr);
  }
  return key;
}

const char* parseRecord(std::string_view line, Key& root) {
  const size_t lastTab = line.rfind('\t');
  if (lastTab == std::string_view::npos) return "no check field";
  if (line.substr(lastTab + 1) != hex8(fnv1a(line.substr(0, lastTab)))) return "check mismatch";
  const std::vector<std::string_view> f = split(line.substr(0, lastTab), '\t');
  if (f[0] == "k" && f.size() == 2) {
    return keyForPath(root, f[1]) ? nullptr : "bad key path";
  }
  if (f[0] != "v" || f.size() != 5) return "unknown record";
  std::string name;
  if (!unescape(f[2], name)) return "bad value name";
  DWORD type = 0;
  if (f[3].empty() || f[3].size() > 10) return "bad type";
  for (char c : f[3]) {
    if (c < '0' || c > '9') return "bad type";
    type = type * 10 + static_cast<DWORD>(c - '0');
  }
  if (f[4].size() % 2 != 0) return "bad data";
  std::vector<BYTE> data(f[4].size() / 2);
  for (size_t i = 0; i < data.size(); ++i) {
    const int hi = hexDigit(f[4][2 * i]), lo = hexDigit(f[4][2 * i + 1]);
    if (hi < 0 || lo < 0) return "bad data";
    data[i] = static_cast<BYTE>(hi * 16 + lo);
  }
  Key* key = keyForPath(root, f[1]);
  if (key == nullptr) return "bad key path";
  if (Value* v = key->FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
  } else {
    key->values.push_back({std::move(name), type, std::move(data)});
  }
  return nullptr;
}

void appendRecord(std::string& out, std::string_view record) {
  out.append(record);
  out += '\t';
  out += hex8(fnv1a(record));
  out += '\n';
}

void serializeKey(const Key& key, const std::string& path, std::string& out) {
  std::string record;
  if (!path.empty() && key.values.empty() && key.subkeys.empty()) {
    appendRecord(out, "k\t" + path);
  }
  static const char* digits = "0123456789abcdef";
  for (const Value& v : key.values) {
    record = "v\t" + path + "\t";
    escapeTo(record, v.name);
    record += '\t';
    record += std::to_string(v.type);
    record += '\t';
    for (BYTE b : v.data) {
      record += digits[b >> 4];
      record += digits[b & 15];
    }
    appendRecord(out, record);
  }
  for (const auto& [folded, child] : key.subkeys) {
    std::string childPath = path;
    if (!childPath.empty()) childPath += '\\';
    escapeTo(childPath, child->name);
    serializeKey(*child, childPath, out);
  }
}

// Reports the damage of one version of a hive file once per process, not at every call.
bool firstReport(const struct stat& st) {
  static std::mutex m;
  static std::set<std::tuple<dev_t, ino_t, off_t, long, long>> seen;
  std::lock_guard lock(m);
  return seen.emplace(st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec).second;
}

bool readAll(int fd, std::string& text) {
  text.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Backups of damaged hives kept beside the hive; older ones are removed as new ones come, so
// that damage repeated any number of times never leaves the hive unwritable.
constexpr size_t kKeptBackups = 8;

// The numbers n of the files "<prefix><n>" in the hive's folder, in ascending order.
std::vector<unsigned long> numberedFiles(const std::string& dir, const std::string& prefix) {
  std::vector<unsigned long> numbers;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return numbers;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string digits(name.substr(prefix.size()));
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    numbers.push_back(std::stoul(digits));
  }
  ::closedir(d);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Keeps the damaged file's bytes as <hive>.corrupt-<n>, n one above the newest backup there,
// and removes the oldest ones beyond kKeptBackups.
bool keepBackup(const std::string& dir, const std::string& hiveName, std::string_view original, std::string& backupPath) {
  const std::string prefix = hiveName + ".corrupt-";
  std::vector<unsigned long> numbers = numberedFiles(dir, prefix);
  for (size_t i = 0; i + kKeptBackups <= numbers.size(); ++i) ::unlink((dir + "/" + prefix + std::to_string(numbers[i])).c_str());
  unsigned long n = numbers.empty() ? 1 : numbers.back() + 1;
  for (int attempt = 0; attempt < 100; ++attempt, ++n) {
    backupPath = dir + "/" + prefix + std::to_string(n);
    const int fd = ::open(backupPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool ok = writeAll(fd, original) && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }
  return false;
}

// Removes the temporaries of writes that never finished (a writer killed between writing and
// renaming). Called under the hive's exclusive lock, when no write of any process is under way.
void sweepTemporaries(const std::string& dir, const std::string& hiveName) {
  const std::string prefix = hiveName + ".tmp-";
  for (const unsigned long pid : numberedFiles(dir, prefix)) ::unlink((dir + "/" + prefix + std::to_string(pid)).c_str());
}

class FileLock {
 public:
  FileLock(const std::string& path, bool exclusive) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        ::close(m_fd);
        m_fd = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

Key* Key::Find(std::string_view child) {
  auto it = subkeys.find(Fold(child));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Key& Key::FindOrCreate(std::string_view child, bool* created) {
  auto [it, inserted] = subkeys.try_emplace(Fold(child));
  if (inserted) {
    it->second = std::make_unique<Key>();
    it->second->name = std::string(child);
  }
  if (created) *created = inserted;
  return *it->second;
}

Value* Key::FindValue(std::string_view valueName) {
  const std::string folded = Fold(valueName);
  for (Value& v : values) {
    if (Fold(v.name) == folded) return &v;
  }
  return nullptr;
}

bool Key::DeleteValue(std::string_view valueName) {
  const std::string folded = Fold(valueName);
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (Fold(it->name) == folded) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

size_t ParseHive(std::string_view text, Key& root, const std::function<void(size_t, const char*)>& onBadRecord) {
  size_t bad = 0;
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a copy that went through CRLF
    ++lineNo;
    if (lineNo == 1) {
      if (line != kHeader) {
        ++bad;
        onBadRecord(lineNo, "not a hive header");
        // The header may be all that was lost: the line can still be a record of its own.
        parseRecord(line, root);
      }
      continue;
    }
    if (line.empty()) continue;
    if (const char* why = parseRecord(line, root)) {
      ++bad;
      onBadRecord(lineNo, why);
    }
  }
  return bad;
}

std::string SerializeHive(const Key& root) {
  std::string out(kHeader);
  out += '\n';
  serializeKey(root, "", out);
  return out;
}

LONG HiveFile::Transact(bool write, const std::function<LONG(Key& root, bool& changed)>& fn) {
  std::string dir;
  DWORD error = ERROR_SUCCESS;
  if (!PlatformStateDir("registry", dir, &error)) return static_cast<LONG>(error);
  const std::string hivePath = dir + "/" + m_rootName + ".hive";
  FileLock lock(dir + "/" + m_rootName + ".lock", write);
  if (!lock.ok()) {
    trace("registry: cannot lock the hive " + hivePath + ": " + std::strerror(errno));
    return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
  }

  Key root;
  std::string original;
  size_t bad = 0;
  // Without blocking, so that a FIFO planted under the name cannot hold every registry call.
  const int fd = ::open(hivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    trace("registry: cannot open the hive " + hivePath + ": " + std::strerror(errno));
    return static_cast<LONG>(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED);
  }
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxHiveSize) {
      ::close(fd);
      trace("registry: the hive " + hivePath + " is not a regular file of at most " +
            std::to_string(kMaxHiveSize >> 20) + " MiB; not read");
      return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
    }
    const bool readOk = readAll(fd, original);
    ::close(fd);
    if (!readOk) {
      // Never write over a hive that could not be read at all.
      trace("registry: cannot read the hive " + hivePath + ": " + std::strerror(errno));
      return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
    }
    const bool report = firstReport(st);
    bad = ParseHive(original, root, [&](size_t line, const char* why) {
      if (report) trace("registry: hive " + hivePath + " line " + std::to_string(line) + ": " + why + "; record ignored");
    });
    if (original.empty()) {
      bad = 1;  // a hive is never written empty, so an empty file is a damaged one
      if (report) trace("registry: hive " + hivePath + " is empty; treated as damaged");
    }
  }

  bool changed = false;
  const LONG result = fn(root, changed);
  if (result != static_cast<LONG>(ERROR_SUCCESS) || !changed || !write) return result;

  const std::string hiveName = m_rootName + ".hive";
  sweepTemporaries(dir, hiveName);
  if (bad != 0) {
    std::string backup;
    if (!keepBackup(dir, hiveName, original, backup)) {
      trace("registry: hive " + hivePath + " is damaged and no backup could be kept; not written");
      return static_cast<LONG>(ERROR_REGISTRY_CORRUPT);
    }
    trace("registry: hive " + hivePath + " had " + std::to_string(bad) +
          " unreadable record(s); the damaged file is kept as " + backup);
  }
  const std::string temp = hivePath + ".tmp-" + std::to_string(::getpid());
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const bool written = out >= 0 && writeAll(out, SerializeHive(root)) && ::fsync(out) == 0;
  if (out >= 0) ::close(out);
  if (!written || ::rename(temp.c_str(), hivePath.c_str()) != 0) {
    trace("registry: cannot write the hive " + hivePath + ": " + std::strerror(errno));
    ::unlink(temp.c_str());
    return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
  }
  return result;
}

}  // namespace win32::registry

namespace win32 {
namespace {

// One per process: the lock file is taken by the outermost holder only, since a second flock
// of the same file from this process would wait on the first.
struct ChangeLockState {
  std::recursive_mutex mutex;
  int depth = 0;
  int fd = -1;
};
ChangeLockState& changeLockState() {
  static auto* s = new ChangeLockState;  // never destroyed: held to the last exit handler
  return *s;
}

}  // namespace

RegistryChangeLock::RegistryChangeLock(Mode mode) {
  ChangeLockState& s = changeLockState();
  s.mutex.lock();
  if (s.depth == 0) {
    std::string dir;
    DWORD error = ERROR_SUCCESS;
    if (PlatformStateDir("registry", dir, &error)) s.fd = ::open((dir + "/changes.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int r = s.fd < 0 ? -1 : 0;
    if (s.fd >= 0)
      while ((r = ::flock(s.fd, mode == kShared ? LOCK_SH : LOCK_EX)) != 0 && errno == EINTR) {
      }
    if (r != 0) {
      registry::trace(std::string("registry: cannot take the change lock: ") + std::strerror(errno));
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
      s.mutex.unlock();
      return;
    }
  }
  ++s.depth;
  m_held = true;
}

RegistryChangeLock::~RegistryChangeLock() {
  if (!m_held) return;
  ChangeLockState& s = changeLockState();
  if (--s.depth == 0) {
    ::close(s.fd);  // closing releases the lock
    s.fd = -1;
  }
  s.mutex.unlock();
}

}  // namespace win32
