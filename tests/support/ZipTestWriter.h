// A minimal ZIP writer for the reader's tests: local headers, data, central directory and end
// record, entries stored or deflated with zlib's raw deflate. Every field can be overridden so
// a test can build exactly the damaged archive it needs.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

inline void PutLe16(std::string& s, size_t pos, uint32_t v) {
  s[pos] = static_cast<char>(v & 0xFF);
  s[pos + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& s, size_t pos, uint32_t v) {
  PutLe16(s, pos, v & 0xFFFF);
  PutLe16(s, pos + 2, v >> 16);
}
inline void AppendLe16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void AppendLe32(std::string& s, uint32_t v) {
  AppendLe16(s, v & 0xFFFF);
  AppendLe16(s, v >> 16);
}

inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One extra-field block: 16-bit id, 16-bit size, data.
inline std::string ExtraBlock(uint16_t id, const std::string& data) {
  std::string b;
  AppendLe16(b, id);
  AppendLe16(b, static_cast<uint32_t>(data.size()));
  return b + data;
}

// An extended-timestamp ("UT") block with the given flags and times, in flag-bit order.
inline std::string TimestampBlock(uint8_t flags, const std::vector<int32_t>& times) {
  std::string d(1, static_cast<char>(flags));
  for (int32_t t : times) AppendLe32(d, static_cast<uint32_t>(t));
  return ExtraBlock(0x5455, d);
}

struct Entry {
  std::string name;
  std::string data;        // uncompressed content (empty for a folder)
  uint16_t method = 8;     // 0 stored, 8 deflated
  uint32_t external = 0x20;
  uint16_t dosTime = (12u << 11) | (34u << 5) | (56u / 2);  // 12:34:56
  uint16_t dosDate = ((2021u - 1980u) << 9) | (6u << 5) | 15u;  // 2021-06-15
  std::string localExtra;
  std::string centralExtra;
  uint16_t flags = 0;
  // Overrides of what the headers declare; the data written stays the real one.
  std::optional<uint32_t> crc;
  std::optional<uint32_t> uncompressedSize;
  std::optional<std::string> payload;  // bytes written as the entry's data
  // Sizes and CRC-32 only in a data descriptor after the data (flag bit 3): the local header
  // carries zeros.
  bool descriptor = false;
};

// A file entry with the given content and method.
inline Entry File(const std::string& name, const std::string& data, uint16_t method) {
  Entry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

// Bytes that do not compress, the same for the same seed.
inline std::string Noise(size_t bytes, uint32_t seed) {
  std::string s(bytes, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

inline Entry Folder(const std::string& name) {
  Entry e;
  e.name = name;
  e.method = 0;
  e.external = 0x10;
  return e;
}

struct Layout {
  std::string bytes;
  std::vector<size_t> localHeaderPos;    // file positions
  std::vector<size_t> centralHeaderPos;  // file positions
  size_t centralDirPos = 0;
  size_t endRecordPos = 0;
};

// Builds the archive; `prefix` is written in front of it (every offset stays relative to the
// archive's start, as a self-extracting stub leaves them).
inline Layout Build(const std::vector<Entry>& entries, const std::string& prefix = "",
                    const std::string& comment = "") {
  Layout l;
  std::string& s = l.bytes;
  s = prefix;
  struct Written {
    uint32_t crc, csize, usize, offset;
  };
  std::vector<Written> written;
  for (const Entry& e : entries) {
    const std::string payload = e.payload ? *e.payload : (e.method == 8 ? RawDeflate(e.data) : e.data);
    const uint32_t crc = e.crc ? *e.crc : Crc32(e.data);
    const uint32_t usize = e.uncompressedSize ? *e.uncompressedSize : static_cast<uint32_t>(e.data.size());
    const Written w{crc, static_cast<uint32_t>(payload.size()), usize, static_cast<uint32_t>(s.size() - prefix.size())};
    l.localHeaderPos.push_back(s.size());
    AppendLe32(s, 0x04034b50);
    AppendLe16(s, 20);
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    AppendLe16(s, flags);
    AppendLe16(s, e.method);
    AppendLe16(s, e.dosTime);
    AppendLe16(s, e.dosDate);
    AppendLe32(s, e.descriptor ? 0 : w.crc);
    AppendLe32(s, e.descriptor ? 0 : w.csize);
    AppendLe32(s, e.descriptor ? 0 : w.usize);
    AppendLe16(s, static_cast<uint32_t>(e.name.size()));
    AppendLe16(s, static_cast<uint32_t>(e.localExtra.size()));
    s += e.name + e.localExtra + payload;
    if (e.descriptor) {
      AppendLe32(s, 0x08074b50);
      AppendLe32(s, w.crc);
      AppendLe32(s, w.csize);
      AppendLe32(s, w.usize);
    }
    written.push_back(w);
  }
  l.centralDirPos = s.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Written& w = written[i];
    l.centralHeaderPos.push_back(s.size());
    AppendLe32(s, 0x02014b50);
    AppendLe16(s, 0x031E);  // made by Unix, 3.0
    AppendLe16(s, 20);
    AppendLe16(s, static_cast<uint16_t>(e.flags | (e.descriptor ? 8 : 0)));
    AppendLe16(s, e.method);
    AppendLe16(s, e.dosTime);
    AppendLe16(s, e.dosDate);
    AppendLe32(s, w.crc);
    AppendLe32(s, w.csize);
    AppendLe32(s, w.usize);
    AppendLe16(s, static_cast<uint32_t>(e.name.size()));
    AppendLe16(s, static_cast<uint32_t>(e.centralExtra.size()));
    AppendLe16(s, 0);  // comment
    AppendLe16(s, 0);  // disk
    AppendLe16(s, 0);  // internal attributes
    AppendLe32(s, e.external);
    AppendLe32(s, w.offset);
    s += e.name + e.centralExtra;
  }
  const size_t cdSize = s.size() - l.centralDirPos;
  l.endRecordPos = s.size();
  AppendLe32(s, 0x06054b50);
  AppendLe16(s, 0);
  AppendLe16(s, 0);
  AppendLe16(s, static_cast<uint32_t>(entries.size()));
  AppendLe16(s, static_cast<uint32_t>(entries.size()));
  AppendLe32(s, static_cast<uint32_t>(cdSize));
  AppendLe32(s, static_cast<uint32_t>(l.centralDirPos - prefix.size()));
  AppendLe16(s, static_cast<uint32_t>(comment.size()));
  s += comment;
  return l;
}

// Offsets of the end record's fields.
constexpr size_t kEndThisDisk = 4;
constexpr size_t kEndCentralDisk = 6;
constexpr size_t kEndEntriesThisDisk = 8;
constexpr size_t kEndEntriesTotal = 10;
constexpr size_t kEndCentralSize = 12;
constexpr size_t kEndCentralOffset = 16;
// Offsets of header fields.
constexpr size_t kLocalFlags = 6;
constexpr size_t kLocalMethod = 8;
constexpr size_t kLocalCompressed = 18;
constexpr size_t kLocalNameLength = 26;
constexpr size_t kLocalExtraLength = 28;
constexpr size_t kLocalCrc = 14;
constexpr size_t kLocalUncompressed = 22;
constexpr size_t kCentralMethod = 10;
constexpr size_t kCentralCrc = 16;
constexpr size_t kCentralCompressed = 20;
constexpr size_t kCentralUncompressed = 24;

}  // namespace ziptest
