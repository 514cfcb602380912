// Splitting, erasing, searching, lower-casing and the code-page conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringUtils.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(SplitTest, PiecesTrimmingAndEmptyPieces) {
  struct Case {
    const char* text;
    const char* delimiters;
    int trim;
    Pieces pieces;
  } cases[] = {
      {", a ,,b ,", ",", 1, {"a", "b"}},
      {", a ,,b ,", ",", 0, {" a ", "b "}},
      {",,,", ",", 1, {}},
      {"a;b,c", ",;", 0, {"a", "b", "c"}},
      {"  ,\ta\t, ", ",", 1, {"\ta\t"}},  // only blanks are trimmed, tabs stay
      {"one", ",", 1, {"one"}},
  };
  for (const Case& c : cases) {
    Pieces list = {"before"};
    const int n = Split(c.text, c.delimiters, list, c.trim);
    Pieces expected = {"before"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(list, expected) << c.text;
    EXPECT_EQ(n, static_cast<int>(expected.size())) << c.text;
  }
}

TEST(SplitTest, EmptyTextOrDelimitersGiveZero) {
  Pieces list = {"x", "y"};
  EXPECT_EQ(Split("", ",", list, 1), 0);
  EXPECT_EQ(Split("a,b", "", list, 1), 0);
  EXPECT_EQ(Split("a,b", nullptr, list, 1), 0);
  EXPECT_EQ(Split(nullptr, ",", list, 1), 0);
  EXPECT_EQ(list.size(), 2u);
}

TEST(StringUtilsTest, EraseAllFindLastToLower) {
  struct Erase {
    std::string in, out;
  } erases[] = {{"x.dll.dll", "x"}, {"Lumetra", "Lumetra"}, {"a.DLL", "a.DLL"}, {".d.dllll", ".dll"}, {"", ""}};
  for (Erase e : erases) {
    std::string text = e.in;
    EXPECT_EQ(EraseAll(text), e.out);
    EXPECT_EQ(text, e.out);
  }
  EXPECT_EQ(FindLast("C:\\a\\b.dll", '\\'), 4);
  EXPECT_EQ(FindLast("", '\\'), -1);
  EXPECT_EQ(FindLast("abc", 'x'), -1);
  EXPECT_EQ(FindLast("abca", 'a'), 3);
  std::string mixed = "QUENNIC(X86).EXE \xC3\x84\xFF";
  ToLower(mixed);
  EXPECT_EQ(mixed, "quennic(x86).exe \xC3\x84\xFF");  // bytes above 127 stay
}

TEST(StringUtilsTest, Conversions) {
  EXPECT_EQ(AnsiToWide("Lumetra.ini", -1), WideString(u"Lumetra.ini"));
  EXPECT_EQ(AnsiToWide("Lumetra.ini", 7), WideString(u"Lumetra"));
  EXPECT_EQ(AnsiToWide("\xE7\x83\x9B", 3), WideString(u"烛"));
  EXPECT_EQ(AnsiToWide("abc", 0), WideString());
  EXPECT_EQ(AnsiToWide(nullptr, -1), WideString());
  EXPECT_EQ(AnsiToWide("", -1), WideString());
  EXPECT_EQ(WideToAnsi(u"\\\\?\\usb#vid_0c45", -1), "\\\\?\\usb#vid_0c45");
  EXPECT_EQ(WideToAnsi(u"燭光", 2), "\xE7\x87\xAD\xE5\x85\x89");
  EXPECT_EQ(WideToAnsi(u"abc", 0), "");
  EXPECT_EQ(WideToAnsi(nullptr, 3), "");
  const WCHAR lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(WideToAnsi(lone, -1), "\xEF\xBF\xBDx");  // the system's replacement character
}

}  // namespace
