// UTF-8 <-> UTF-16 conversions as the system's code-page calls make them.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

namespace {

std::u16string ToWide(const std::string& text, int length, DWORD flags = 0) {
  const int n = MultiByteToWideChar(CP_ACP, flags, text.c_str(), length, nullptr, 0);
  std::u16string out(static_cast<size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, flags, text.c_str(), length, out.data(), n), n);
  }
  return out;
}

std::string ToUtf8(const std::u16string& text, int length) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text.c_str(), length, out.data(), n, nullptr, nullptr), n);
  }
  return out;
}

TEST(StringApiTest, Utf8ToUtf16) {
  struct Case {
    std::string in;
    int length;
    std::u16string out;
  } cases[] = {
      {"abc", 3, u"abc"},
      {"abc", -1, std::u16string(u"abc\0", 4)},  // -1 counts the terminator
      {"\xE7\x83\x9B\xE5\x85\x89", 6, u"烛光"},
      {"\xF0\x9F\x98\x80", 4, u"\U0001F600"},     // a surrogate pair
      {"a\xFF" "b", 3, u"a\uFFFDb"},               // a byte that starts nothing
      {"\xC0\xAF", 2, u"\uFFFD\uFFFD"},           // an overlong form
      {"\xED\xA0\x80", 3, u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
      {"\xE7\x83", 2, u"\uFFFD\uFFFD"},           // cut inside a character
  };
  for (const Case& c : cases) EXPECT_EQ(ToWide(c.in, c.length), c.out) << c.in;
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(StringApiTest, Utf16ToUtf8) {
  struct Case {
    std::u16string in;
    int length;
    std::string out;
  } cases[] = {
      {u"abc", 3, "abc"},
      {u"abc", -1, std::string("abc\0", 4)},
      {u"燭光", 2, "\xE7\x87\xAD\xE5\x85\x89"},
      {u"\U0001F600", 2, "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD800') + u"x", 2, "\xEF\xBF\xBDx"},  // a lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf8(c.in, c.length), c.out);
}

TEST(StringApiTest, ArgumentAndBufferErrors) {
  WCHAR wide[2];
  char narrow[2];
  struct Case {
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {[&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 2); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 2); }, ERROR_INSUFFICIENT_BUFFER},
      {[&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 2); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(1252, 0, "abc", 3, wide, 2); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_ACP, 0, u"abc", 0, narrow, 2, nullptr, nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 2, nullptr, nullptr); }, ERROR_INSUFFICIENT_BUFFER},
      {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, narrow, 2, "?", nullptr); }, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
}

}  // namespace
