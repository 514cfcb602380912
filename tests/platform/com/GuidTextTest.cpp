#include <objbase.h>

#include <string>

#include "TempPlatformRoot.h"

namespace {

// {3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}
constexpr GUID kClsid = {0x3C1E7A52, 0x9B0D, 0x4F6E, {0xA2, 0xC8, 0x5D, 0x71, 0x40, 0xB9, 0xE3, 0xF1}};

std::u16string wide(const char* s) { return com::FromUtf8(s); }

TEST(GuidText, FormatsInRegistryFormAndParsesEitherCase) {
  OLECHAR text[39];
  ASSERT_EQ(StringFromGUID2(kClsid, text, 39), 39);
  EXPECT_EQ(com::ToUtf8(text), "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}");
  EXPECT_EQ(StringFromGUID2(kClsid, text, 38), 0);
  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(kClsid, &allocated), S_OK);
  EXPECT_EQ(com::ToUtf8(allocated), "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}");
  CoTaskMemFree(allocated);

  for (const char* good : {"{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}", "{3c1e7a52-9b0d-4f6e-a2c8-5d7140b9e3f1}"}) {
    CLSID clsid{};
    IID iid{};
    EXPECT_EQ(CLSIDFromString(wide(good).c_str(), &clsid), NOERROR) << good;
    EXPECT_EQ(IIDFromString(wide(good).c_str(), &iid), S_OK) << good;
    EXPECT_EQ(clsid, kClsid);
    EXPECT_EQ(iid, kClsid);
  }
}

TEST(GuidText, RejectsMalformedText) {
  TempPlatformRoot root;  // CLSIDFromString looks ProgIDs up in the registry
  for (const char* bad : {"3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1", "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F}",
                          "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1", "{3C1E7A52+9B0D-4F6E-A2C8-5D7140B9E3F1}",
                          "{3C1E7A52-9B0D-4F6E-A2C85-D7140B9E3F1}", "{3C1E7A5G-9B0D-4F6E-A2C8-5D7140B9E3F1}",
                          "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}x", "", "Unknown.ProgId"}) {
    CLSID clsid{};
    IID iid{};
    EXPECT_EQ(CLSIDFromString(wide(bad).c_str(), &clsid), CO_E_CLASSSTRING) << bad;
    EXPECT_EQ(IIDFromString(wide(bad).c_str(), &iid), E_INVALIDARG) << bad;
  }
}

TEST(GuidText, ClsidFromStringFollowsARegisteredProgId) {
  TempPlatformRoot root;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Lumetra.Mft0\\CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const char text[] = "{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}";
  ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), 0);
  RegCloseKey(key);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(wide("lumetra.mft0").c_str(), &clsid), NOERROR);
  EXPECT_EQ(clsid, kClsid);
}

TEST(WideText, Utf8RoundTripIncludingSurrogatePairs) {
  const char* text = "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80z";  // a, u-umlaut, euro, an emoji, z
  const std::u16string w = com::FromUtf8(text);
  EXPECT_EQ(w.size(), 6u);
  EXPECT_EQ(com::ToUtf8(w.c_str()), text);
  EXPECT_EQ(com::FromUtf8("\xff"), u"\uFFFD");
}

// Ill-formed UTF-8 must never turn into an embedded null or into unpaired surrogates: either
// would make a wide name that the registry or a BSTR holds differently from what was meant.
TEST(WideText, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    const char* utf8;
    std::u16string wide;
  };
  for (const Case& c : {Case{"a\xc0\x80z", u"a\uFFFD\uFFFDz"},                // overlong null
                        Case{"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
                        Case{"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
                        Case{"\xf7\xbf\xbf\xbf", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // no such lead byte
                        Case{"\xe2\x82", u"\uFFFD\uFFFD"}}) {                  // cut short
    EXPECT_EQ(com::FromUtf8(c.utf8), c.wide) << c.utf8;
  }
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(com::ToUtf8(lone), "a\xef\xbf\xbd" "b");
}

}  // namespace
