#include <inspectable.h>
#include <winstring.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HString, CreateReadDelete) {
  const std::u16string text = u"Mft0\0x";  // the terminator inside counts as a character
  HSTRING s = nullptr;
  ASSERT_EQ(WindowsCreateString(u"Mft0\0x", 6, &s), S_OK);
  UINT32 length = 0;
  const WCHAR* raw = WindowsGetStringRawBuffer(s, &length);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(raw, length), std::u16string(u"Mft0\0x", 6));
  EXPECT_EQ(raw[6], 0);
  EXPECT_EQ(WindowsGetStringLen(s), 6u);
  EXPECT_EQ(WindowsDeleteString(s), S_OK);
}

TEST(HString, EmptyStringIsTheNullHandle) {
  HSTRING s = reinterpret_cast<HSTRING>(0x1);
  EXPECT_EQ(WindowsCreateString(nullptr, 0, &s), S_OK);
  EXPECT_EQ(s, nullptr);
  UINT32 length = 99;
  const WCHAR* raw = WindowsGetStringRawBuffer(nullptr, &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(WindowsDeleteString(nullptr), S_OK);
  EXPECT_EQ(WindowsCreateString(nullptr, 3, &s), E_POINTER);
  EXPECT_EQ(WindowsCreateString(u"x", 1, nullptr), E_INVALIDARG);
}

}  // namespace
