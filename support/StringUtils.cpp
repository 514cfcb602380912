#include "StringUtils.h"

#include <cctype>
#include <cstring>

WideString AnsiToWide(const char* text, int length) {
  const int count = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (count <= 0) return {};
  WideString wide(static_cast<size_t>(count), WCHAR{0});
  if (MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), count) != count) return {};
  if (length == -1) wide.pop_back();  // the terminator the count included
  return wide;
}

std::string WideToAnsi(const WCHAR* text, int length) {
  const int count = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (count <= 0) return {};
  std::string ansi(static_cast<size_t>(count), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, length, ansi.data(), count, nullptr, nullptr) != count) return {};
  if (length == -1) ansi.pop_back();
  return ansi;
}

void ToLower(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

namespace {
void TrimBlanks(std::string& piece) {
  const size_t first = piece.find_first_not_of(' ');
  if (first == std::string::npos) {
    piece.clear();
    return;
  }
  piece.erase(piece.find_last_not_of(' ') + 1);
  piece.erase(0, first);
}
}  // namespace

int32_t Split(const char* text, const char* delimiters, std::vector<std::string>& list, int32_t trim) {
  if (text == nullptr || text[0] == '\0' || delimiters == nullptr || delimiters[0] == '\0') return 0;
  const char* p = text;
  while (*p != '\0' && std::strchr(delimiters, *p) != nullptr) ++p;
  while (*p != '\0') {
    const size_t length = std::strcspn(p, delimiters);
    std::string piece(p, length);
    p += length;
    if (*p != '\0') ++p;  // exactly one delimiter: runs of them give empty pieces
    if (trim != 0) TrimBlanks(piece);
    if (!piece.empty()) list.push_back(std::move(piece));
  }
  return static_cast<int32_t>(list.size());
}

std::string EraseAll(std::string& text) {
  static constexpr char kExtension[] = ".dll";
  size_t at = text.find(kExtension);
  while (at != std::string::npos) {
    text.erase(at, sizeof kExtension - 1);
    at = text.find(kExtension, at);
  }
  return text;
}

int32_t FindLast(const std::string& text, char c) {
  for (size_t i = text.size(); i > 0; --i)
    if (text[i - 1] == c) return static_cast<int32_t>(i - 1);
  return -1;
}
