/*
 * Byte-level string helpers: printf-style formatting into a std::string, trimming by byte value,
 * ASCII case mapping and comparison, and a strict text-to-int32 parser. Trim, SameText and
 * StrToIntDef are thin layers over the other functions.
 */
#include "core/StrUtils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

namespace str {

std::string Format(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it uses a copy because a va_list can be walked only once.
    // A zero or negative size, which is what a format error returns, leaves the result empty.
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
        out.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(args);
    return out;
}

std::string TrimLeft(std::string_view s)
{
    size_t i = 0;
    // Bytes are compared as unsigned, so UTF-8 bytes of 0x80 and up are never trimmed.
    while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ')
        ++i;
    return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ')
        --n;
    return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s)
{
    return TrimLeft(TrimRight(s));
}

std::string UpperCase(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int CompareText(std::string_view a, std::string_view b)
{
    const std::string ua = UpperCase(a), ub = UpperCase(b);
    // Returns exactly -1, 0 or 1, from comparing the upper-cased copies.
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

bool SameText(std::string_view a, std::string_view b)
{
    return CompareText(a, b) == 0;
}

std::string IntToStr(int64_t value)
{
    return std::to_string(value);
}

bool TryStrToInt(std::string_view s, int32_t &value)
{
    size_t i = 0;
    // Only leading spaces are skipped; any trailing character, blank or not, makes the parse fail.
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    int64_t acc = 0;
    // Decimal allows one more than INT32_MAX so that -2147483648 parses. Checking after each digit
    // keeps acc far from int64 overflow.
    const int64_t limit = base == 16 ? int64_t{0xFFFFFFFF} : int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < s.size(); ++i) {
        const int c = static_cast<unsigned char>(s[i]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        acc = acc * base + digit;
        if (acc > limit)
            return false;
    }
    if (base == 10) {
        if (negative)
            acc = -acc;
        // Only a positive 2147483648 can be out of range here: "2147483648" passes the digit limit
        // but fails this check.
        if (acc > std::numeric_limits<int32_t>::max())
            return false;
        value = static_cast<int32_t>(acc);
    } else {
        // Hex is read as a 32-bit pattern: "$FFFFFFFF" gives -1, and "-$1" also gives -1 through
        // unsigned negation.
        const auto bits = static_cast<uint32_t>(acc);
        value = static_cast<int32_t>(negative ? 0u - bits : bits);
    }
    return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def)
{
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

std::string ShortString(std::string_view s)
{
    // The limit counts bytes, not characters.
    return std::string(s.substr(0, 255));
}

} // namespace str
