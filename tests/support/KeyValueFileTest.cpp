// The settings reader: the key=value format, the conversions, Load's rules, and inputs that
// are not settings at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "KeyValueFile.h"

namespace fs = std::filesystem;

namespace {

class KeyValueFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kvfile_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Write(const std::string& content, const char* name = "Lumetra.ini") {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  fs::path dir;
};

// The value text a file gives a key ("<absent>" when the key is not in the map).
std::string ValueOf(CKeyValueFile& file, const std::string& key) {
  const std::string text = file[key];
  return text.empty() ? "<absent>" : text;
}

TEST_F(KeyValueFileTest, LineFormat) {
  using namespace std::string_literals;
  struct Case {
    std::string content;
    const char* key;
    const char* value;
  } cases[] = {
      {"iUserAmbient = 4\n"s, "iUserAmbient", "4"},
      {"fSt=1.000000 \n"s, "fSt", "1.000000"},
      {"a==b\n"s, "a", "b"},
      {"=a=b\n"s, "a", "b"},
      {"a=b=\n"s, "a", "b"},
      {"a=b=c\n"s, "a", "<absent>"},
      {"a=\n"s, "a", "<absent>"},
      {"=b\n"s, "b", "<absent>"},
      {"ImagePath=\n"s, "ImagePath", "<absent>"},
      {"[ZorvDrvMFT]\n"s, "[ZorvDrvMFT]", "<absent>"},
      {"key\t=1\n"s, "key", "<absent>"},        // the tab stays part of the key
      {"key\t=1\n"s, "key\t", "1"},
      {"  spaced key  =  v w  \n"s, "spaced key", "v w"},
      {"DbgLog=1\nDbgLog=0\n"s, "DbgLog", "1"},  // the first line of a key decides
      {"last=line"s, "last", "line"},           // no final line feed
      {"cr=lf\r\n"s, "cr", "lf"},
      {"lone=cr\rx\n"s, "lone", "cr\rx"},        // a CR not before LF is data
      {"#comment=1\n"s, "#comment", "1"},       // no comment syntax
      {"nul=a\0b\n"s, "nul", "a"},              // a NUL ends the line's text
      {"Dbglog=1\n"s, "DbgLog", "<absent>"},    // keys are case-sensitive
  };
  for (const Case& c : cases) {
    CKeyValueFile file;
    ASSERT_EQ(file.ParseFile(Write(c.content)), 1);
    EXPECT_EQ(ValueOf(file, c.key), c.value) << c.content;
  }
}

TEST_F(KeyValueFileTest, CrLfAndLfFilesReadAlike) {
  const std::string lf = "[ZorvDrvMFT]\nDbgLog=1\nSaturation = 1.6\nGamma=0.85\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CKeyValueFile a, b;
  a.Load(Write(lf, "lf.ini"));
  b.Load(Write(crlf, "crlf.ini"));
  for (const char* key : {"DbgLog", "Saturation", "Gamma", "[ZorvDrvMFT]"}) {
    double x = -1, y = -2;
    a.GetDouble(&x, key);
    b.GetDouble(&y, key);
    EXPECT_EQ(x, y) << key;
  }
}

TEST_F(KeyValueFileTest, Conversions) {
  struct Case {
    const char* value;
    int32_t asInt;
    double asDouble;
  } cases[] = {
      {"1.6", 1, 1.6},
      {"  -42xyz", -42, -42.0},
      {"+7", 7, 7.0},
      {"abc", 0, 0.0},
      {"0x10", 0, 16.0},  // atoi stops at the x; atof reads hexadecimal
      {"2147483647", 2147483647, 2147483647.0},
      {"2147483648", 2147483647, 2147483648.0},  // ints saturate
      {"-99999999999999999999", std::numeric_limits<int32_t>::min(), -1e20},
      {"1e999", 1, HUGE_VAL},
      {"-1e999", -1, -HUGE_VAL},
      {"1,5", 1, 1.0},  // the decimal point is '.' in every locale
  };
  std::string content;
  for (size_t i = 0; i < std::size(cases); ++i) content += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  content += "n=nan\n";
  CKeyValueFile file;
  ASSERT_EQ(file.Load(Write(content)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    int32_t n = 99;
    double d = 99;
    file.GetInt(&n, "k" + std::to_string(i));
    file.GetDouble(&d, "k" + std::to_string(i));
    EXPECT_EQ(n, cases[i].asInt) << cases[i].value;
    EXPECT_EQ(d, cases[i].asDouble) << cases[i].value;
  }
  double nan = 0;
  file.GetDouble(&nan, "n");
  EXPECT_TRUE(std::isnan(nan));
  int32_t missing = 5;
  double missingD = 5;
  file.GetInt(&missing, "nope");
  file.GetDouble(&missingD, "nope");
  EXPECT_EQ(missing, 0);  // written even for an absent key
  EXPECT_EQ(missingD, 0.0);
  file.GetInt(nullptr, "k0");  // no target: nothing happens
}

TEST_F(KeyValueFileTest, LoadRules) {
  CKeyValueFile missing;
  EXPECT_EQ(missing.Load((dir / "none.ini").string()), -1);
  EXPECT_EQ(missing.Load(dir.string()), -1);  // a folder is no settings file
  int32_t v = 3;
  missing.GetInt(&v, "DbgLog");
  EXPECT_EQ(v, 0);

  CKeyValueFile file;
  EXPECT_EQ(file.Load(Write("DbgLog=1\n", "a.ini")), 1);
  EXPECT_EQ(file.Load(Write("MJPGMode=1\n", "b.ini")), 1);  // a filled object reads nothing more
  file.GetInt(&v, "MJPGMode");
  EXPECT_EQ(v, 0);
  file.GetInt(&v, "DbgLog");
  EXPECT_EQ(v, 1);

  EXPECT_TRUE(file.HasKey("DbgLog"));
  EXPECT_FALSE(file.HasKey("MJPGMode"));

  CKeyValueFile empty;  // exists but yields nothing: tried a bounded number of times
  EXPECT_EQ(empty.Load(Write("", "empty.ini")), 1);
  EXPECT_FALSE(empty.HasKey("x"));
  EXPECT_EQ(empty["x"], "");
  EXPECT_TRUE(empty.HasKey("x"));  // the subscript adds the key it is asked for
  EXPECT_EQ(CKeyValueFile().ParseFile((dir / "none.ini").string()), -1);
}

TEST_F(KeyValueFileTest, InputsThatAreNotSettings) {
  // An over-long line is skipped whole; the lines around it still count.
  std::string content = "before=1\n" + std::string(CKeyValueFile::kMaxLineLength + 10, 'k') + "=2\nafter=3";
  CKeyValueFile file;
  ASSERT_EQ(file.ParseFile(Write(content)), 1);
  int32_t before = 0, after = 0;
  file.GetInt(&before, "before");
  file.GetInt(&after, "after");
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 3);

  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  CKeyValueFile noise;
  EXPECT_EQ(noise.ParseFile(Write(binary, "noise.ini")), 1);

  // A pipe is refused rather than waited on.
  const std::string fifo = (dir / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CKeyValueFile().ParseFile(fifo), -1);
}

TEST(KeyValueSplitTest, StepsOfTheParser) {
  std::vector<std::string> pieces;
  EXPECT_EQ(CKeyValueFile::Split("==a= \tb==c=", pieces), 3);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", " \tb", "c"}));
  std::string text = "   ";
  CKeyValueFile::TrimLeft(text);
  EXPECT_EQ(text, "");
  text = " \tx  ";
  CKeyValueFile::TrimLeft(text);
  CKeyValueFile::TrimRight(text);
  EXPECT_EQ(text, "\tx");
}

}  // namespace
