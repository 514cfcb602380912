// Text helpers shared by the module: code-page conversions, lower-casing, splitting at
// delimiter characters, and small searches. 8-bit texts are in the system's ANSI code page,
// wide texts UTF-16. None of them keeps state.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The wide string type of the Windows interfaces (UTF-16 code units).
using WideString = std::basic_string<WCHAR>;

// length: bytes of text, or -1 for up to its terminator. Empty when nothing converts.
WideString AnsiToWide(const char* text, int length);
// length: UTF-16 units of text, or -1 for up to its terminator. Empty when nothing converts.
std::string WideToAnsi(const WCHAR* text, int length);

// Lower-cases the bytes A-Z in place (the default locale's tolower); others stay.
void ToLower(std::string& text);

// Appends to `list` the pieces of `text` between characters of `delimiters`, each piece cut of
// blanks at both ends when `trim` is non-zero; empty pieces are dropped. Returns the list's
// length afterwards, or 0 (appending nothing) for an empty text or delimiter set.
int32_t Split(const char* text, const char* delimiters, std::vector<std::string>& list, int32_t trim);

// Removes every ".dll" from text in place and returns a copy of the result.
std::string EraseAll(std::string& text);

// Position of the last `c` in text, or -1.
int32_t FindLast(const std::string& text, char c);
