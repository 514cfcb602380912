// A small minidump reader for tests: reads the header, the stream directory and the streams the
// platform's writer produces, checking that every offset and size stays inside the file.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace minidump {

struct Thread {
  uint32_t id = 0;
  uint64_t stackStart = 0;
  uint32_t stackSize = 0, stackRva = 0;
  uint32_t contextSize = 0, contextRva = 0;
  uint32_t contextFlags = 0;
  uint64_t rsp = 0, rip = 0;
};

struct Module {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;
  std::vector<uint8_t> cvRecord;
};

struct Exception {
  uint32_t threadId = 0;
  uint32_t code = 0, flags = 0;
  uint64_t address = 0;
  uint32_t parameterCount = 0;
  uint64_t parameters[15] = {};
  uint32_t contextSize = 0, contextRva = 0;
  uint64_t rip = 0, rsp = 0;
};

struct SystemInfo {
  uint16_t architecture = 0;
  uint8_t processors = 0;
  uint32_t major = 0, platformId = 0;
  std::string description;
  char vendor[13] = {};
};

class Reader {
 public:
  explicit Reader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (U32(0) != 0x504d444du) throw std::runtime_error("no MDMP signature");
    version = U32(4);
    if ((version & 0xffff) != 42899) throw std::runtime_error("bad version");
    const uint32_t count = U32(8), directory = U32(12);
    timeDateStamp = U32(20);
    flags = U64(24);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = directory + i * 12u;
      const uint32_t type = U32(at), size = U32(at + 4), rva = U32(at + 8);
      Need(rva, size);
      if (m_streams.count(type)) throw std::runtime_error("stream listed twice");
      m_streams[type] = {size, rva};
    }
    ReadThreads();
    ReadModules();
    ReadException();
    ReadSystemInfo();
  }

  bool HasStream(uint32_t type) const { return m_streams.count(type) != 0; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  // The bytes of a memory range of the dump, or empty when the dump does not hold it.
  std::vector<uint8_t> Memory(uint32_t rva, uint32_t size) const {
    Need(rva, size);
    return {m_bytes.begin() + rva, m_bytes.begin() + rva + size};
  }
  std::pair<uint32_t, uint32_t> Stream(uint32_t type) const { return m_streams.at(type); }

  uint32_t version = 0, timeDateStamp = 0;
  uint64_t flags = 0;
  std::vector<Thread> threads;
  std::vector<Module> modules;
  std::optional<Exception> exception;
  std::optional<SystemInfo> system;
  uint32_t memoryRanges = 0;

  uint32_t U32(size_t at) const { return Read<uint32_t>(at); }
  uint64_t U64(size_t at) const { return Read<uint64_t>(at); }

 private:
  template <class T>
  T Read(size_t at) const {
    Need(at, sizeof(T));
    T value;
    std::memcpy(&value, m_bytes.data() + at, sizeof value);
    return value;
  }
  void Need(size_t at, size_t size) const {
    if (at > m_bytes.size() || size > m_bytes.size() - at) throw std::runtime_error("range outside the file");
  }
  std::string String(uint32_t rva) const {
    const uint32_t length = U32(rva);
    Need(rva + 4, length + 2);
    if (Read<uint16_t>(rva + 4 + length) != 0) throw std::runtime_error("string without terminator");
    std::string text;
    for (uint32_t i = 0; i < length; i += 2) {
      const uint16_t unit = Read<uint16_t>(rva + 4 + i);
      text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
  }
  void ReadContext(uint32_t rva, uint32_t size, uint32_t& flagsOut, uint64_t& rsp, uint64_t& rip) const {
    if (size == 0) return;
    if (size != 1232) throw std::runtime_error("context of the wrong size");
    flagsOut = U32(rva + 0x30);
    rsp = U64(rva + 0x98);
    rip = U64(rva + 0xF8);
  }
  void ReadThreads() {
    if (!HasStream(3)) return;
    const uint32_t rva = m_streams[3].second;
    const uint32_t count = U32(rva);
    if (m_streams[3].first != 4 + count * 48u) throw std::runtime_error("thread list size");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = rva + 4 + i * 48u;
      Thread t;
      t.id = U32(at);
      t.stackStart = U64(at + 24);
      t.stackSize = U32(at + 32);
      t.stackRva = U32(at + 36);
      t.contextSize = U32(at + 40);
      t.contextRva = U32(at + 44);
      Need(t.stackRva, t.stackSize);
      Need(t.contextRva, t.contextSize);
      ReadContext(t.contextRva, t.contextSize, t.contextFlags, t.rsp, t.rip);
      threads.push_back(t);
    }
    if (HasStream(5)) {
      const uint32_t mrva = m_streams[5].second;
      memoryRanges = U32(mrva);
      for (uint32_t i = 0; i < memoryRanges; ++i) Need(U32(mrva + 4 + i * 16 + 12), U32(mrva + 4 + i * 16 + 8));
    }
  }
  void ReadModules() {
    if (!HasStream(4)) return;
    const uint32_t rva = m_streams[4].second;
    const uint32_t count = U32(rva);
    if (m_streams[4].first != 4 + count * 108u) throw std::runtime_error("module list size");
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = rva + 4 + i * 108u;
      const uint32_t cvSize = U32(at + 76), cvRva = U32(at + 80);
      modules.push_back({U64(at), U32(at + 8), String(U32(at + 20)), cvSize != 0 ? Memory(cvRva, cvSize) : std::vector<uint8_t>{}});
    }
  }
  void ReadException() {
    if (!HasStream(6)) return;
    const uint32_t rva = m_streams[6].second;
    if (m_streams[6].first != 168) throw std::runtime_error("exception stream size");
    Exception e;
    e.threadId = U32(rva);
    e.code = U32(rva + 8);
    e.flags = U32(rva + 12);
    e.address = U64(rva + 24);
    e.parameterCount = U32(rva + 32);
    for (int i = 0; i < 15; ++i) e.parameters[i] = U64(rva + 40 + i * 8);
    e.contextSize = U32(rva + 160);
    e.contextRva = U32(rva + 164);
    Need(e.contextRva, e.contextSize);
    uint32_t ignored = 0;
    ReadContext(e.contextRva, e.contextSize, ignored, e.rsp, e.rip);
    exception = e;
  }
  void ReadSystemInfo() {
    if (!HasStream(7)) return;
    const uint32_t rva = m_streams[7].second;
    if (m_streams[7].first != 56) throw std::runtime_error("system info size");
    SystemInfo s;
    s.architecture = Read<uint16_t>(rva);
    s.processors = Read<uint8_t>(rva + 6);
    s.major = U32(rva + 8);
    s.platformId = U32(rva + 20);
    s.description = String(U32(rva + 24));
    std::memcpy(s.vendor, m_bytes.data() + rva + 32, 12);
    system = s;
  }

  std::vector<uint8_t> m_bytes;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_streams;  // type -> (size, rva)
};

}  // namespace minidump
