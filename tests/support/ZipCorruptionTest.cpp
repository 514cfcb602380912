// The ZIP reader on systematically damaged archives: every byte flipped three ways, every
// truncation length, the entry region cut short under an intact central directory, and seeded
// random overwrites. Every input runs the caller's full sequence (open, count, record and
// extraction of each entry under its own name, close) and must not crash, must write nothing
// outside the extraction folder, and must give results that agree with what was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZipHandle.h"
#include "ZipReader.h"
#include "ZipTestFolder.h"
#include "ZipTestWriter.h"

namespace {

using namespace ziptest;

std::string Text(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "<feature rect=\"" + std::to_string(i * 7 % 20) + " 3 9\"/>\n";
  s.resize(bytes);
  return s;
}

struct Sample {
  std::vector<Entry> entries;
  Layout layout;
  size_t prefix = 0;
  // File range [begin, end) of each entry's local header, name, extra and data.
  std::vector<std::pair<size_t, size_t>> localRange;
  std::vector<std::pair<size_t, size_t>> dataRange;
};

Sample MakeSample(std::vector<Entry> entries, const std::string& prefix) {
  Sample s;
  s.entries = std::move(entries);
  s.prefix = prefix.size();
  s.layout = Build(s.entries, prefix);
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const Entry& e = s.entries[i];
    const size_t begin = s.layout.localHeaderPos[i];
    const size_t dataBegin = begin + 30 + e.name.size() + e.localExtra.size();
    const size_t end = i + 1 < s.entries.size() ? s.layout.localHeaderPos[i + 1] : s.layout.centralDirPos;
    const size_t dataEnd = end - (e.descriptor ? 16 : 0);
    s.localRange.emplace_back(begin, end);
    s.dataRange.emplace_back(dataBegin, dataEnd);
  }
  return s;
}

// A small archive with every kind of entry the reader handles.
Sample FirstSample() {
  Entry cascade = File("models/cascade.xml", Text(900), 8);
  cascade.localExtra = ExtraBlock(10, std::string(32, '\x01')) + TimestampBlock(3, {1000000000, 1100000000});
  cascade.centralExtra = TimestampBlock(3, {1000000000});
  return MakeSample({Folder("models/"), cascade, File("readme.txt", "hello zip archive\n", 0),
                     File("data/bin/noise.bin", Noise(160, 5), 8), File("empty.bin", "", 8)},
                    "");
}

// Data in front of the archive, a data descriptor, a stored binary entry.
Sample SecondSample() {
  Entry described = File("described.txt", Text(400), 8);
  described.descriptor = true;
  return MakeSample({described, File("sub/stored.bin", Noise(120, 9), 0), Folder("sub/deeper/")},
                    std::string("MZ stub\0\0\0\0\0\0\0\0\0", 16));
}

// The archive Info-ZIP's zip made (tests/data/zip/infozip_sample.zip); only its contents are
// known here, not its layout.
Sample InfoZipSample() {
  Sample s;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    text += "<stage id=\"" + std::to_string(i) + "\"><threshold>" + std::to_string(i * 37 % 1000) +
            "</threshold></stage>\n";
  }
  s.entries = {Folder("models/"), File("models/cascade.xml", text, 8), File("readme.txt", "hello from info-zip\n", 0)};
  const char* data = std::getenv("LUMETRA_TEST_DATA");
  if (data != nullptr) s.layout.bytes = ZipTestFolder::ReadBytes(fs::path(data) / "zip/infozip_sample.zip");
  return s;
}

class ZipCorruptionTest : public ZipTestFolder {
 protected:
  // What one input is expected to give, where the damage says for sure.
  struct Expect {
    int32_t entry = -1;       // this entry must fail ...
    uint32_t entryCode = 0;   // ... with this code (0: any failure)
    int32_t intactBelow = 0;  // entries below this index extract unchanged
  };

  void RunOne(const Sample& sample, const std::string& bytes, const Expect& expect, const std::string& what) {
    ++inputs_;
    WriteArchive(bytes);
    CZipReader reader;
    const int32_t open = static_cast<int32_t>(reader.Open(archive_.c_str()));
    ASSERT_TRUE(open == 0 || open == kZipCoreIoError || open == kZipCoreBadArchive) << what << ": open " << open;
    ZipHandle* h = ZipOpen(archive_.c_str());
    ASSERT_EQ(h != nullptr, open == 0) << what;
    if (h != nullptr) ZipClose(h);
    if (open != 0) {
      ASSERT_EQ(expect.intactBelow, 0) << what << ": open " << open;
      ++refusedAtOpen_;
      return;
    }
    ZipEntryInfo count{};
    ASSERT_EQ(reader.GetItem(-1, &count), kZipOk) << what;
    for (int32_t i = 0; i < count.index; ++i) {
      ZipEntryInfo info{};
      const uint32_t got = reader.GetItem(i, &info);
      const bool existedBefore = got == kZipOk && info.name[0] != '\0' && fs::exists(out_ / info.name);
      ASSERT_TRUE(got == kZipOk || got == kZipBadLocalHeader || got == kZipBadExtraField) << what << ": " << got;
      uint32_t unzip = got;
      if (got == kZipOk) {
        ASSERT_EQ(info.index, i);
        ASSERT_NE(std::memchr(info.name, '\0', sizeof info.name), nullptr);
        unzip = reader.UnzipItem(i, info.name);
      } else {
        ASSERT_EQ(reader.UnzipItem(i, "target.bin"), got) << what << ": entry " << i;
      }
      ASSERT_TRUE(unzip == kZipOk || unzip == kZipCannotOpen || unzip == kZipExtractFailed ||
                  unzip == kZipBadLocalHeader || unzip == kZipBadExtraField || unzip == kZipBadArgument)
          << what << ": " << std::hex << unzip;
      CheckOutcome(sample, i, info, unzip, existedBefore, what);
      if (i < expect.intactBelow) {
        ASSERT_EQ(unzip, kZipOk) << what << ": entry " << i;
      }
      if (i == expect.entry) {
        if (expect.entryCode != 0) {
          ASSERT_EQ(unzip, expect.entryCode) << what << ": entry " << i;
        } else {
          ASSERT_NE(unzip, kZipOk) << what << ": entry " << i;
        }
      }
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(NothingOutside()) << what;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      ASSERT_FALSE(e.is_symlink()) << what;
    }
    reader.Close();
    ClearOut();
  }

  void CheckOutcome(const Sample& sample, int32_t i, const ZipEntryInfo& info, uint32_t unzip,
                    bool existedBefore, const std::string& what) {
    if (unzip == kZipOk && (info.attr & kZipFileAttributeDirectory) != 0) {
      ASSERT_TRUE(fs::is_directory(out_ / info.name)) << what;
    } else if (unzip == kZipOk) {
      // A reported success is archived content, byte for byte, whatever the name became.
      // Damaged lengths in the central directory can make the walk skip a header, so the
      // content is that of some entry, not necessarily of the entry with this index.
      const std::string content = ReadBytes(out_ / info.name);
      bool known = false;
      for (const Entry& e : sample.entries) known = known || (e.external != 0x10 && content == e.data);
      ASSERT_TRUE(known) << what << ": entry " << i << " " << info.name << " holds bytes never archived";
      ++extracted_;
    } else if (unzip == kZipExtractFailed) {
      ASSERT_TRUE(existedBefore || !fs::exists(out_ / info.name)) << what << ": partial " << info.name;
      ++failedExtractions_;
    }
  }

  // With `layoutKnown` the expectations that need the entries' positions are checked too.
  void RunAll(const Sample& sample, bool layoutKnown = true) {
    const std::string& good = sample.layout.bytes;
    RunOne(sample, good, Expect{-1, 0, static_cast<int32_t>(sample.entries.size())}, "undamaged");

    for (size_t pos = 0; pos < good.size(); ++pos) {
      for (uint8_t mask : {0xFF, 0x01, 0x80}) {
        std::string bytes = good;
        bytes[pos] = static_cast<char>(bytes[pos] ^ mask);
        Expect expect;
        for (size_t i = 0; layoutKnown && i < sample.entries.size(); ++i) {
          const auto [begin, end] = sample.dataRange[i];
          // A stored entry's CRC-32 sees every changed byte.
          if (pos >= begin && pos < end && sample.entries[i].method == 0) {
            expect.entry = static_cast<int32_t>(i);
            expect.entryCode = kZipExtractFailed;
          }
        }
        RunOne(sample, bytes, expect, "flip " + std::to_string(mask) + " at " + std::to_string(pos));
        if (HasFatalFailure()) return;
      }
    }

    for (size_t length = 0; length < good.size(); ++length) {
      RunOne(sample, good.substr(0, length), Expect{}, "truncated to " + std::to_string(length));
      if (HasFatalFailure()) return;
      // The same, with the end record put back: it now points outside the file.
      const std::string end = good.substr(layoutKnown ? sample.layout.endRecordPos : good.size() - 22);
      RunOne(sample, good.substr(0, length) + end, Expect{}, "truncated, end record kept, " + std::to_string(length));
      if (HasFatalFailure()) return;
    }

    // The entry region cut at `cut`, the central directory moved up behind it and the end
    // record told so: entries whose data lies wholly before the cut extract, the one whose data
    // it cuts fails.
    for (size_t cut = sample.prefix; layoutKnown && cut < sample.layout.centralDirPos; ++cut) {
      std::string bytes = good.substr(0, cut) + good.substr(sample.layout.centralDirPos);
      const size_t endPos = sample.layout.endRecordPos - (sample.layout.centralDirPos - cut);
      PutLe32(bytes, endPos + kEndCentralOffset, static_cast<uint32_t>(cut - sample.prefix));
      Expect expect;
      for (size_t i = 0; i < sample.entries.size(); ++i) {
        const auto [begin, end] = sample.dataRange[i];
        if (end <= cut && static_cast<int32_t>(i) == expect.intactBelow) expect.intactBelow = static_cast<int32_t>(i + 1);
        if (begin <= cut && cut < end) expect.entry = static_cast<int32_t>(i);
      }
      RunOne(sample, bytes, expect, "entries cut at " + std::to_string(cut));
      if (HasFatalFailure()) return;
    }

    std::mt19937 rng(20261227);
    for (int n = 0; n < 1500; ++n) {
      std::string bytes = good;
      const int changes = 1 + static_cast<int>(rng() % 6);
      for (int c = 0; c < changes; ++c) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
      }
      RunOne(sample, bytes, Expect{}, "random overwrite " + std::to_string(n));
      if (HasFatalFailure()) return;
    }
  }

  void Report(const char* name, const Sample& sample) {
    std::cout << name << " (" << sample.layout.bytes.size() << " bytes): " << inputs_ << " inputs, " << refusedAtOpen_ << " refused at open, " << extracted_
              << " files extracted intact, " << failedExtractions_ << " extractions failed and left no file\n";
    RecordProperty("inputs", std::to_string(inputs_));
  }

  size_t inputs_ = 0, refusedAtOpen_ = 0, extracted_ = 0, failedExtractions_ = 0;
};

TEST_F(ZipCorruptionTest, FirstSampleEveryFlipAndTruncation) {
  const Sample sample = FirstSample();
  RunAll(sample);
  Report("first sample", sample);
}

TEST_F(ZipCorruptionTest, ArchiveMadeByInfoZip) {
  const Sample sample = InfoZipSample();
  ASSERT_FALSE(sample.layout.bytes.empty());
  RunAll(sample, false);
  Report("Info-ZIP archive", sample);
}

TEST_F(ZipCorruptionTest, SecondSampleWithStubAndDataDescriptor) {
  const Sample sample = SecondSample();
  RunAll(sample);
  Report("second sample", sample);
}

}  // namespace
