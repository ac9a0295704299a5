#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text and number conversions shared by every layer. Texts are UTF-8 bytes.
namespace str {

// printf-style formatting into a std::string.
std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Removes leading and trailing characters <= ' ' (control characters and blanks).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII-only case conversion and comparison.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

std::string IntToStr(int64_t value);

// Whole-text decimal conversion (optional sign, "$"/"0x" hex prefixes as the
// runtime accepts them); false when the text is not a number or overflows 32 bits.
bool TryStrToInt(std::string_view s, int32_t &value);
int32_t StrToIntDef(std::string_view s, int32_t def);

// Cuts a text to the 255-character limit of short strings.
std::string ShortString(std::string_view s);

} // namespace str
